// A run interrupted at any moment, by Ctrl-C, Ctrl-\ or any signal that
// would end it, still ends its telnet, removes its scratch files and resets
// the terminal, then ends by that signal. Killed with signal 9, it leaves
// nothing behind all the same. A reader of its output that goes away costs
// it nothing but the output.
#include <gtest/gtest.h>

#include <csignal>

#include "harness.h"

namespace {

// A run against SERVICE that the sandbox interrupts as INTERRUPT says, with
// TELNET as the client when set; SLOW_REPORT holds the run in its report
// from 3 s to 6 s.
e2e::run_options interrupted_run(const e2e::greeter& service,
                                 const std::string& interrupt,
                                 const char* telnet, bool slow_report) {
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.interrupt = interrupt;
  options.fakes["reset"] = "reset";
  if (slow_report)
    options.fakes["cat"] = "slow-cat";
  if (telnet)
    options.fakes["telnet"] = telnet;
  return options;
}

struct interruption_case {
  const char* name;
  std::string interrupt;
  int signal;
  bool slow_report;
  const char* telnet = nullptr;  // A client other than the default.
  const char* greeting = "220 interrupt me\n";
  // So early that a slow machine may not have started the run: then the
  // signal's default action ends it before the prompt, with nothing made.
  bool may_precede_run = false;
};

class interrupted : public testing::TestWithParam<interruption_case> {};

TEST_P(interrupted, CleansUpResetsAndEndsBySignal) {
  const interruption_case& c = GetParam();
  e2e::greeter service(c.greeting);
  const e2e::run_options options =
      interrupted_run(service, c.interrupt, c.telnet, c.slow_report);

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, c.signal);
  if (!(c.may_precede_run && run.out.empty())) {
    EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0u) << run.out;
  }
  EXPECT_EQ(run.records["reset.vartmp"], "") << "reset did not run, or early";
  EXPECT_EQ(run.err.find("bannerpeek:"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    moments, interrupted,
    testing::Values(
        interruption_case{"ctrl_c_in_window", "ctrl-c@1.5", SIGINT, false},
        interruption_case{"term_in_window", "TERM@1.5", SIGTERM, false},
        interruption_case{"hup_in_window", "HUP@1.5", SIGHUP, false},
        interruption_case{"term_as_telnet_starts", "TERM@0.2", SIGTERM, false,
                          nullptr, "220 interrupt me\n", true},
        interruption_case{"ctrl_c_in_report", "ctrl-c@4.5", SIGINT, true},
        interruption_case{"term_in_report", "TERM@4.5", SIGTERM, true},
        interruption_case{"hup_in_report", "HUP@4.5", SIGHUP, true},
        interruption_case{"ctrl_c_in_pause", "ctrl-c@5.5", SIGINT, false},
        interruption_case{"term_in_pause", "TERM@5.5", SIGTERM, false},
        interruption_case{"hup_in_pause", "HUP@5.5", SIGHUP, false},
        interruption_case{"ctrl_backslash_in_window", "ctrl-\\@1.5", SIGQUIT,
                          false},
        interruption_case{"usr1_in_window", "USR1@1.5", SIGUSR1, false},
        interruption_case{"usr2_in_report", "USR2@4.5", SIGUSR2, true},
        interruption_case{"alrm_in_pause", "ALRM@5.5", SIGALRM, false},
        // BusyBox's telnet, switched to character mode (IAC WILL ECHO,
        // IAC WILL SUPPRESS-GO-AHEAD) and killed, leaves the terminal raw:
        // no Ctrl-C until the run puts the terminal's modes back.
        interruption_case{"ctrl_c_in_pause_after_busybox", "ctrl-c@5.5", SIGINT,
                          false, "/bin/busybox",
                          "\xff\xfb\x01\xff\xfb\x03"
                          "220 raw\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct kill_case {
  const char* name;
  std::string interrupt;
  int signal;   // What ended bannerpeek: 9, or none when the probe died.
  int orphans;  // What init collects once the driver is gone.
  const char* telnet = nullptr;  // A client other than the default.
  const char* greeting = "220 kill me\n";
  bool slow_report = false;
};

class killed : public testing::TestWithParam<kill_case> {};

// The harness fails a case that leaves a process or a scratch file behind,
// or the terminal non-blocking, a second after bannerpeek has ended.
TEST_P(killed, LeavesNothingBehind) {
  const kill_case& c = GetParam();
  e2e::greeter service(c.greeting);
  e2e::run_options options =
      interrupted_run(service, c.interrupt, c.telnet, c.slow_report);

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, c.signal);
  EXPECT_EQ(run.orphans, c.orphans);
  EXPECT_TRUE(run.terminal_modes_kept);
  if (c.signal == 0) {
    EXPECT_EQ(run.out,
              std::string("Checking via telnet: ") + c.greeting + "\n");
    EXPECT_EQ(run.status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    moments, killed,
    testing::Values(
        kill_case{"driver_in_window", "KILL@1.5", SIGKILL, 1},
        // BusyBox's telnet in character mode has set the terminal raw.
        kill_case{"driver_in_window_busybox_raw", "KILL@1.5", SIGKILL, 1,
                  "/bin/busybox",
                  "\xff\xfb\x01\xff\xfb\x03"
                  "220 raw\r\n"},
        // The keeper ends the report's own pipeline at once, and only then
        // removes the scratch files.
        kill_case{"driver_in_report", "KILL@4.5", SIGKILL, 1, nullptr,
                  "220 kill me\n", true},
        kill_case{"probe_in_window", "probe:KILL@1.5", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(output_reader_gone, RunStillCleansUpAndResetsQuietly) {
  e2e::greeter service("220 nobody reads this\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.stdout_to = e2e::output::pipe_reader_gone;
  options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.records["reset.vartmp"], "");
}

}  // namespace
