// The exit status of a check run is that of its closing reset, as a shell
// would report it, so a reset that fails does not pass for success; and a
// run whose report could not be written fails, once it has cleaned up.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

struct status_case {
  const char* name;
  std::map<std::string, std::optional<std::string>> env;
  int status;
};

void PrintTo(const status_case& c, std::ostream* os) { *os << c.name; }

class exit_status : public testing::TestWithParam<status_case> {};

TEST_P(exit_status, IsTheStatusOfReset) {
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  options.env = GetParam().env;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_TRUE(run.records.contains("reset.env"));
}

INSTANTIATE_TEST_SUITE_P(
    resets, exit_status,
    testing::Values(status_case{"succeeds", {}, 0},
                    status_case{"fails", {{"FAKE_RESET_STATUS", "3"}}, 3},
                    status_case{
                        "killed", {{"FAKE_RESET_SIGNAL", "TERM"}}, 128 + 15}),
    [](const auto& info) { return std::string(info.param.name); });

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(report_lost, IsSaidOnceAndFailsTheRunAfterItHasCleanedUp) {
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  options.env["FAKE_TELNET_OUTPUT"] = e2e::fixture_file("220 lost\n");
  options.stdout_to = e2e::output::full;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(count(run.err,
                  "bannerpeek: cannot write the report: No space "
                  "left on device\n"),
            1U)
      << run.err;
  EXPECT_EQ(count(run.err, "bannerpeek:"), 1U) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.record("reset.vartmp"), "") << "reset did not run, or early";
}

}  // namespace
