// A wrong operand count: the usage message, and nothing else happens.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

// The name becomes part of the test's name, where gtest takes only letters, digits and
// underscores.
struct count_case {
  const char* name;
  std::vector<std::string> operands;
};

void PrintTo(const count_case& c, std::ostream* os) { *os << c.name; }

class usage : public testing::TestWithParam<count_case> {};

TEST_P(usage, PrintsUsageAloneAndRunsNothing) {
  e2e::run_options options;
  options.operands = GetParam().operands;
  for (const char* command :
       {"bash", "telnet", "ps", "grep", "cut", "tr", "cat", "reset"})
    options.fakes[command] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, "Need to enter a host and optionally a port.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.records.contains("calls")) << run.record("calls");
}

// Counts on both sides of the one or two operands that a run takes: none, then three and four.
INSTANTIATE_TEST_SUITE_P(
    counts, usage,
    testing::Values(count_case{"no_operand", {}},
                    count_case{"three_operands", {"127.0.0.1", "25", "extra"}},
                    count_case{"four_operands", {"a", "b", "c", "d"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
