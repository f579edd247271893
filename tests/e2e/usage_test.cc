// A wrong operand count: the usage message, and nothing else happens.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

class usage : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(usage, PrintsUsageAloneAndRunsNothing) {
  e2e::run_options options;
  options.operands = GetParam();
  for (const char* command :
       {"bash", "telnet", "ps", "grep", "cut", "tr", "cat", "reset"})
    options.fakes[command] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, "Need to enter a host and optionally a port.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.records.contains("calls")) << run.record("calls");
}

INSTANTIATE_TEST_SUITE_P(
    counts, usage,
    testing::Values(std::vector<std::string>{},
                    std::vector<std::string>{"127.0.0.1", "25", "extra"},
                    std::vector<std::string>{"a", "b", "c", "d"}));

}  // namespace
