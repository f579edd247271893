// A run interrupted at any moment, by Ctrl-C, SIGTERM or SIGHUP, still ends
// its telnet, removes its scratch files and resets the terminal, then ends
// by that signal. A reader of its output that goes away costs it nothing
// but the output.
#include <gtest/gtest.h>

#include <csignal>

#include "harness.h"

namespace {

struct interruption_case {
  const char* name;
  std::string interrupt;
  int signal;
  bool slow_report;  // Holds the run in its report from 3 s to 6 s.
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
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.interrupt = c.interrupt;
  options.fakes["reset"] = "reset";
  if (c.slow_report) options.fakes["cat"] = "slow-cat";
  if (c.telnet) options.fakes["telnet"] = c.telnet;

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
        interruption_case{"term_as_telnet_starts", "TERM@0.2", SIGTERM,
                          false, nullptr, "220 interrupt me\n", true},
        interruption_case{"ctrl_c_in_report", "ctrl-c@4.5", SIGINT, true},
        interruption_case{"term_in_report", "TERM@4.5", SIGTERM, true},
        interruption_case{"hup_in_report", "HUP@4.5", SIGHUP, true},
        interruption_case{"ctrl_c_in_pause", "ctrl-c@5.5", SIGINT, false},
        interruption_case{"term_in_pause", "TERM@5.5", SIGTERM, false},
        interruption_case{"hup_in_pause", "HUP@5.5", SIGHUP, false},
        // BusyBox's telnet, switched to character mode (IAC WILL ECHO,
        // IAC WILL SUPPRESS-GO-AHEAD) and killed, leaves the terminal raw:
        // no Ctrl-C until the run puts the terminal's modes back.
        interruption_case{"ctrl_c_in_pause_after_busybox", "ctrl-c@5.5",
                          SIGINT, false, "/bin/busybox",
                          "\xff\xfb\x01\xff\xfb\x03" "220 raw\r\n"}),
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
