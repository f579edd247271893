// What a run hands on to its commands, and what it leaves to its caller:
// the signals as the caller gave them, command lines that mean the same
// whatever the user exported, and the terminal as it was found, even after
// the real reset and beside another run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <ostream>
#include <sstream>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

// The signals of the set that FIELD ("SigBlk" or "SigIgn") holds in a
// record of /proc/PID/status lines.
std::uint64_t signal_set(const std::string& record, const std::string& field) {
  std::istringstream lines(record);
  for (std::string name, hex; lines >> name >> hex;) {
    if (name == field + ":")
      return std::stoull(hex, nullptr, 16);
  }
  ADD_FAILURE() << "no " << field << " in " << record;
  return 0;
}

constexpr std::uint64_t bit(int signo) {
  return std::uint64_t{1} << (signo - 1);
}

struct caller_case {
  const char* name;
  std::vector<std::string> blocked, ignored;
  std::uint64_t blocked_bits, ignored_bits;
  // Sent to the run in telnet's window: a signal that the caller blocked
  // or ignored is no interruption of the run's.
  std::string sent{};
  // Without /proc, which tells what is ignored at one read: the run asks
  // the kernel of each signal instead. The stand-ins cannot tell then, nor
  // read the window: the real client greets, and the signal comes as it
  // starts.
  bool no_proc = false;
};

void PrintTo(const caller_case& c, std::ostream* os) { *os << c.name; }

class caller_signals : public testing::TestWithParam<caller_case> {};

// Telnet and every command line start with the mask that the caller gave
// the run, and with what it ignored still ignored; and such a signal, sent
// to the run, does not end it.
TEST_P(caller_signals, ReachTelnetAndTheCommandsAsGiven) {
  const caller_case& c = GetParam();
  if (c.no_proc && e2e::cannot_run_without_proc())
    GTEST_SKIP() << "the sanitizers need /proc";
  e2e::greeter service("220 as given\n");
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet-triggers"}, {"reset", "reset"}};
  options.telnet_client = std::string(FAKES_DIR) + "/telnet";
  options.env["FAKE_TELNET_OUTPUT"] = e2e::fixture_file("220 as given\n");
  if (c.no_proc) {
    options.operands = {"127.0.0.1", service.port()};
    options.telnet_client.clear();
    options.env["FAKE_TRIGGER_ON"] = "";
  }
  options.interrupt = c.sent;
  options.blocked = c.blocked;
  options.ignored = c.ignored;
  options.no_proc = c.no_proc;

  e2e::run_result run = e2e::run_bannerpeek(options);

  if (!c.sent.empty()) {
    EXPECT_GE(run.seconds_after_interrupt, 0) << "nothing was sent";
  }
  EXPECT_EQ(run.out, std::string(prompt) + "220 as given\n\n");
  EXPECT_EQ(run.status, 0);
  if (c.no_proc)
    return;
  for (const char* stand_in : {"telnet.signals", "reset.signals"}) {
    const std::string record = run.record(stand_in);
    EXPECT_EQ(signal_set(record, "SigBlk"), c.blocked_bits) << stand_in;
    EXPECT_EQ(signal_set(record, "SigIgn") & c.ignored_bits, c.ignored_bits)
        << stand_in;
  }
}

INSTANTIATE_TEST_SUITE_P(
    callers, caller_signals,
    testing::Values(
        caller_case{"none", {}, {}, 0, 0},
        // A supervisor that blocks SIGUSR1 for its children.
        caller_case{
            "usr1_blocked", {"USR1"}, {}, bit(SIGUSR1), 0, "USR1@trigger"},
        // nohup; and a caller that ignores SIGCHLD, which the run needs in
        // order to collect its children by id.
        caller_case{"hup_ignored", {}, {"HUP"}, 0, bit(SIGHUP), "HUP@trigger"},
        caller_case{"hup_ignored_without_proc",
                    {},
                    {"HUP"},
                    0,
                    bit(SIGHUP),
                    "HUP@trigger",
                    true},
        caller_case{"term_blocked_chld_ignored",
                    {"TERM"},
                    {"CHLD"},
                    bit(SIGTERM),
                    0,
                    "TERM@trigger"}),
    [](const auto& info) { return std::string(info.param.name); });

struct setting_case {
  const char* name;
  std::map<std::string, std::optional<std::string>> env;
};

void PrintTo(const setting_case& c, std::ostream* os) {
  *os << c.name << " " << testing::PrintToString(c.env);
}

class shell_settings : public testing::TestWithParam<setting_case> {};

// Settings that bash would take from the environment change nothing: the
// capture is written, the commands run, and no startup file speaks.
TEST_P(shell_settings, ChangeNothingOfTheRun) {
  e2e::greeter service("220 settings\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.env = GetParam().env;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 settings\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.record("reset.vartmp"), "");
}

INSTANTIATE_TEST_SUITE_P(
    exported, shell_settings,
    testing::Values(
        setting_case{"noclobber", {{"SHELLOPTS", "noclobber"}}},
        setting_case{"noexec", {{"SHELLOPTS", "noexec"}}},
        // bash's debugger's warnings, on every shell's standard error.
        setting_case{"extdebug", {{"BASHOPTS", "extdebug"}}},
        // "export -f cat" and "export -f ps": a function in the place of
        // a command of the lines, the lookup's and the report's.
        setting_case{"exported_functions",
                     {{"BASH_FUNC_cat%%", "() {  echo HIJACKED\n}"},
                      {"BASH_FUNC_ps%%", "() {  echo 1\n}"},
                      {"BASH_FUNC_exec%%", "() {  echo HIJACKED\n}"}}},
        setting_case{
            "bash_env",
            {{"BASH_ENV",
              e2e::fixture_file("echo from BASH_ENV; echo LOUD >&2\n")}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Settings of the user's own survive the real reset, which sets the
// terminal's defaults: flow control off (so that Ctrl-S searches bash's
// history) and another erase character.
TEST(user_settings, SurviveTheRealReset) {
  e2e::greeter service("220 stty\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.before = "stty -ixon erase '^H' -echoctl";

  // The harness fails the case if the terminal's modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out.rfind(std::string(prompt) + "220 stty\n\n", 0), 0U);
  EXPECT_EQ(run.status, 0);
}

// A command of the run's that leaves the caller's open file description of
// the terminal non-blocking, as a killed telnet does (here reset, the last
// one): the run puts the file status flags back, and the next program to
// read the terminal waits for a key.
TEST(file_status_flags, ArePutBackAfterTheLastCommand) {
  e2e::greeter service("220 flags\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.env["FAKE_RESET_NONBLOCK"] = "1";
  options.shares_description = true;
  options.after = e2e::read_terminal_after;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 flags\n\n");
  EXPECT_EQ(run.record("reset.nonblock"), "nonblocking\n");
  EXPECT_EQ(run.record("after.status"), "124\n");
  EXPECT_EQ(run.record("after.err"), "");
}

// Two runs on one terminal, the second started while the first one's
// telnet has set its terminal non-blocking: the caller's terminal comes out
// blocking, and the next program to read it waits for a key.
TEST(two_runs, LeaveTheTerminalBlocking) {
  e2e::greeter first("220 first\n");
  e2e::greeter second("220 second\n");
  e2e::run_options options;
  options.operands = {first.port(), second.port()};
  options.fakes["reset"] = "reset";
  options.terminal_shared = true;
  // The second starts once the first one's telnet has set the terminal.
  options.wrapper =
      "before=$(stty -g); \"$0\" 127.0.0.1 \"$1\" <&0 & "
      "while [[ $(stty -g) == \"$before\" ]]; do sleep 0.01; done; "
      "\"$0\" 127.0.0.1 \"$2\" <&0 & wait";
  options.after = e2e::read_terminal_after;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_NE(run.out.find("220 first\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("220 second\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.record("after.status"), "124\n");
  EXPECT_EQ(run.record("after.err"), "");
}

}  // namespace
