// A run signals only what it started, and whatever it started ends with it:
// processes that merely look like its telnet in the process list survive
// the run, and a telnet that starts the real client behind a wrapper takes
// the client with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

struct decoy_case {
  const char* name;
  std::string before;  // Starts the decoy, in the run's working folder.
  std::string decoy;   // Its name in the process list.
  bool no_ctty = false;
  const char* ps = nullptr;  // Another ps, first on PATH.
};

void PrintTo(const decoy_case& c, std::ostream* os) {
  *os << c.name << " (" << c.decoy << ")";
}

class decoy : public testing::TestWithParam<decoy_case> {};

TEST_P(decoy, IsLeftAloneAndTheRunsOwnTelnetIsKilled) {
  const decoy_case& c = GetParam();
  e2e::greeter service("220 mine\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.before = c.before;
  options.no_ctty = c.no_ctty;
  options.fakes = {{"reset", "reset"}, {"bash", "record-call"}};
  if (c.ps != nullptr)
    options.fakes["ps"] = c.ps;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 mine\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(
      std::find(run.decoys_alive.begin(), run.decoys_alive.end(), c.decoy),
      run.decoys_alive.end())
      << c.decoy
      << " was killed; alive: " << testing::PrintToString(run.decoys_alive);
  auto [telnet, thepid] =
      e2e::telnet_and_thepid(run.record("calls"), options.operands);
  EXPECT_EQ(thepid, "$'" + telnet + "\\n'") << run.record("calls");
}

// Each decoy starts before the run, so its id is lower and its line comes
// first in the process list. A decoy starts no process once the run has
// begun: the sandbox tells decoys from the run's own processes by their ids.
INSTANTIATE_TEST_SUITE_P(
    decoys, decoy,
    testing::Values(
        // A script that waits on a FIFO, with no child of its own.
        decoy_case{"script_named_like_telnet",
                   "mkfifo fifo; printf '#!/bin/bash\\nread -t 60 <>fifo\\n' "
                   ">my-telnet-notes; chmod +x my-telnet-notes; "
                   "./my-telnet-notes &",
                   "my-telnet-notes"},
        decoy_case{"program_named_like_telnet",
                   "ln -s /bin/sleep telnetfoo; ./telnetfoo 60 &", "telnetfoo"},
        // As another run's telnet, or the user's own, would be.
        decoy_case{"another_telnet_on_the_terminal",
                   "ln -s /bin/sleep telnet; ./telnet 60 &", "telnet"},
        // Without a controlling terminal, ps lists every terminal-less
        // process of the user's.
        decoy_case{"run_without_controlling_terminal",
                   "ln -s /bin/sleep mytelnetd; setsid -f ./mytelnetd 60",
                   "mytelnetd", true},
        // BusyBox's ps lists every process, whatever its terminal.
        decoy_case{"ps_listing_every_process",
                   "ln -s /bin/sleep telnet; setsid -f ./telnet 60", "telnet",
                   false, "/bin/busybox"}),
    [](const auto& info) { return std::string(info.param.name); });

class wrapped_telnet : public testing::TestWithParam<const char*> {};

TEST_P(wrapped_telnet, EndsWithEverythingItStarted) {
  e2e::greeter service("220 behind a wrapper\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes = {{"telnet", GetParam()}, {"reset", "reset-looks-around"}};

  // The harness fails the case if the real client outlives the run.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 behind a wrapper\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.record("reset.telnet"), "") << "not ended with the window";
}

INSTANTIATE_TEST_SUITE_P(wrappers, wrapped_telnet,
                         testing::Values("telnet-wrapper", "telnet-forks-away"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
