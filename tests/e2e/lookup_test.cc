// The lookup finds the run's own telnet however wide ps lays out its
// process-id column, and the kill ends it while the service still talks.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

struct width_case {
  const char* name;
  std::optional<std::string> ps_width;  // nullopt: the real ps as it is.
};

void PrintTo(const width_case& c, std::ostream* os) { *os << c.name; }

class lookup : public testing::TestWithParam<width_case> {};

TEST_P(lookup, KillsTheRunsTelnet) {
  e2e::greeter service("220 still here\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.fakes["bash"] = "record-call";
  if (GetParam().ps_width) {
    options.fakes["ps"] = "ps-wide";
    options.env["FAKE_PS_WIDTH"] = GetParam().ps_width;
  }

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, "Checking via telnet: 220 still here\n\n");
  auto [telnet, thepid] =
      e2e::telnet_and_thepid(run.record("calls"), options.operands);
  ASSERT_NE(telnet, "") << run.record("calls");
  EXPECT_EQ(thepid, "$'" + telnet + "\\n'") << "the kill missed telnet";
  EXPECT_EQ(run.record("reset.env"), "HOST unset\nPORT unset\nTHEPID unset\n");
}

// Inside the sandbox's PID namespace the real procps ps is seven wide.
INSTANTIATE_TEST_SUITE_P(widths, lookup,
                         testing::Values(width_case{"real_ps", std::nullopt},
                                         width_case{"five_wide", "5"},
                                         width_case{"twelve_wide", "12"}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
