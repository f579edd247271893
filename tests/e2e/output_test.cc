// Standard output and error: a run whose report cannot be written says so
// and fails, and a run whose standard descriptors are closed starts nothing,
// lest its own files take their place.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs bannerpeek with standard descriptors it cannot use and checks its messages, its exit status
// of 1 and what it started. One test sends the report to a full output; a table closes descriptor
// 0, 1 or 2 in turn. The helper here tells a message said once from one repeated; it moves on by
// one character after each hit, so overlapping hits count too.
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
            1u)
      << run.err;
  // Together with the check above, this rules out a second message of different wording under the
  // same prefix.
  EXPECT_EQ(count(run.err, "bannerpeek:"), 1u) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.records["reset.vartmp"], "") << "reset did not run, or early";
}

struct closed_case {
  const char* name;
  int fd;
  // Empty for the stderr row: with descriptor 2 closed a message has nowhere to go, so the status
  // and the missing calls must show the refusal.
  std::string err;
};

class closed_descriptor : public testing::TestWithParam<closed_case> {};

TEST_P(closed_descriptor, IsRefusedBeforeThePrompt) {
  e2e::run_options options;
  options.operands = {"127.0.0.1", "25"};
  options.closed_fds = {GetParam().fd};
  options.fakes["bash"] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  // The fake bash records its calls, so no such record means that bash was not started.
  EXPECT_FALSE(run.records.contains("calls")) << run.records["calls"];
}

INSTANTIATE_TEST_SUITE_P(
    descriptors, closed_descriptor,
    testing::Values(
        closed_case{"stdin", 0,
                    "bannerpeek: standard input is not a terminal\n"},
        closed_case{"stdout", 1, "bannerpeek: standard output is closed\n"},
        closed_case{"stderr", 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
