// The terminal as the run found it: the next program to read it, in the same
// session, waits for a key as it would have before, however the run ended.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

struct terminal_case {
  const char* name;
  e2e::service kind;
  std::string interrupt;
  const char* telnet = nullptr;  // A client other than the default.
  const char* greeting = "220 ready\r\n";
};

void PrintTo(const terminal_case& c, std::ostream* os) { *os << c.name; }

class terminal_after_run : public testing::TestWithParam<terminal_case> {};

TEST_P(terminal_after_run, ReadsAsItDidBefore) {
  const terminal_case& c = GetParam();
  e2e::loopback_service service(c.kind, c.greeting);
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.interrupt = c.interrupt;
  options.fakes["reset"] = "reset";
  if (c.telnet != nullptr)
    options.fakes["telnet"] = c.telnet;
  options.after = e2e::read_terminal_after;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.record("after.status"), "124\n");
  EXPECT_EQ(run.record("after.err"), "");
  EXPECT_TRUE(run.terminal_modes_kept);
}

INSTANTIATE_TEST_SUITE_P(
    endings, terminal_after_run,
    testing::Values(terminal_case{"telnet_killed_while_connected",
                                  e2e::service::greets, ""},
                    terminal_case{"service_closes_at_once",
                                  e2e::service::greets_and_closes, ""},
                    terminal_case{"connection_refused", e2e::service::refuses,
                                  ""},
                    // Once telnet has set the terminal's modes.
                    terminal_case{"ctrl_c_in_window", e2e::service::greets,
                                  "ctrl-c@modes-changed"},
                    terminal_case{"busybox_in_character_mode",
                                  e2e::service::greets, "", "/bin/busybox",
                                  "\xff\xfb\x01\xff\xfb\x03"
                                  "220 raw\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A real terminal (tmux) acts on what it is sent: it answers queries into
// its own input, where the shell reads the answers as typed once the run
// is over, and takes a title, here one that a report would type back. The
// service's are shown, not acted on: the prompt after the run holds only
// what the user types, the title is as it was, and what the screen shows
// is the queries' text, or the run's word on standard error, where the
// service forged telnet's notices to have it quote them there.
struct emulator_case {
  const char* name;
  const char* greeting;
  const char* on_screen;
};

void PrintTo(const emulator_case& c, std::ostream* os) { *os << c.name; }

class terminal_emulator : public testing::TestWithParam<emulator_case> {};

TEST_P(terminal_emulator, TakesNothingThatTheServiceSent) {
  const emulator_case& c = GetParam();
  e2e::greeter service(c.greeting);
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.wrapper = std::string("exec ") + IN_TMUX + " \"$0\" \"$@\"";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.record("tmux.status"), "0\n");
  EXPECT_EQ(run.record("tmux.prompt"), "PROMPT$ MARK\n")
      << "the terminal's answers were typed at the prompt";
  EXPECT_EQ(run.record("tmux.title"), "before\n");
  EXPECT_NE(run.record("tmux.screen").find(c.on_screen), std::string::npos)
      << run.record("tmux.screen");
  EXPECT_TRUE(run.work_files.empty()) << testing::PrintToString(run.work_files);
}

INSTANTIATE_TEST_SUITE_P(
    greetings, terminal_emulator,
    testing::Values(
        emulator_case{"queries_and_a_title",
                      "220 hi\r\n"
                      "\x1b[c\x1b[>c\x1b[6n\x1b[18t\x1b[5n\x1b]2;;touch "
                      "FILE;\x07\x1b[21t\r\n",
                      "220 hi\n\\x1b[c\\x1b[>c\\x1b[6n\\x1b[18t\\x1b[5n"},
        emulator_case{"forged_notices",
                      "x connect to remote host: \x1b]2;PWNED\x07\x1b[c"
                      "\x1b[6n\x1b]11;?\x07\r\n"
                      "telnet: Unable to connect to remote host: \x1b[c\r\n",
                      "bannerpeek: telnet connected, but every line that came "
                      "holds a word that the report leaves out"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Ctrl-Z, then the window closed: a run that stood stopped ends and cleans
// up, as any stopped program there does, though its shell (dash, zsh)
// sends its jobs nothing as it goes.
class window_closed_on_a_stopped_run
    : public testing::TestWithParam<const char*> {};

TEST_P(window_closed_on_a_stopped_run, EndsAndLeavesNothing) {
  e2e::greeter service("220 stopped\r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.wrapper = std::string("IN_TMUX_SHELL=") + GetParam() +
                    " IN_TMUX_STOP_AND_CLOSE=1 exec " + IN_TMUX +
                    " \"$0\" \"$@\"";

  // The harness fails the case for scratch files left.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.record("tmux.left"), "");
}

INSTANTIATE_TEST_SUITE_P(shells, window_closed_on_a_stopped_run,
                         testing::Values("dash", "zsh", "bash"),
                         [](const auto& info) {
                           return std::string(info.param);
                         });
