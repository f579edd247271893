// What the sandbox and the harness promise to see: small offender programs,
// each run in bannerpeek's place, that leave one thing behind or do one
// thing wrong, and the failure or the word of the report that each must
// get. A fault in either that lets something pass unseen fails a row here.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The messages of the failures that a run with OPTIONS gets from the
// harness itself, caught rather than counted against this test.
std::vector<std::string> failures_of(const e2e::run_options& options) {
  testing::TestPartResultArray caught;
  {
    const testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::
            INTERCEPT_ONLY_CURRENT_THREAD,
        &caught);
    (void)e2e::run_bannerpeek(options);
  }
  std::vector<std::string> messages;
  messages.reserve(static_cast<size_t>(caught.size()));
  for (int i = 0; i < caught.size(); ++i)
    messages.emplace_back(caught.GetTestPartResult(i).message());
  return messages;
}

struct offender {
  const char* name;
  const char* script;  // Run by bash in bannerpeek's place.
  // The failure that the harness must give it, or none (a clean run).
  const char* failure;
  const char* deadline = "";
  // The sandbox's interruptions, in order: how an offender waits for what
  // the sandbox has seen.
  std::vector<std::string> interrupts = {};
};

class offenders : public testing::TestWithParam<offender> {};

TEST_P(offenders, AreFailedForWhatTheyLeave) {
  e2e::run_options options;
  options.wrapper = GetParam().script;
  options.deadline = GetParam().deadline;
  if (const std::vector<std::string>& i = GetParam().interrupts; !i.empty()) {
    options.interrupt = i.front();
    options.more_interrupts = {i.begin() + 1, i.end()};
  }

  const std::vector<std::string> failures = failures_of(options);

  const std::string expected = GetParam().failure;
  if (expected.empty()) {
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
    return;
  }
  bool found = false;
  for (const std::string& message : failures)
    found = found || message.find(expected) != std::string::npos;
  EXPECT_TRUE(found) << "wanted \"" << expected << "\" among "
                     << testing::PrintToString(failures);
}

// Perl, as every Debian system has it, to reach fcntl from a script.
#define SET_NONBLOCKING                                  \
  "perl -MFcntl -e 'fcntl(STDIN, F_SETFL, O_NONBLOCK | " \
  "fcntl(STDIN, F_GETFL, 0)) or die \"$!\"'"
#define CLEAR_NONBLOCKING                                 \
  "perl -MFcntl -e 'fcntl(STDIN, F_SETFL, ~O_NONBLOCK & " \
  "fcntl(STDIN, F_GETFL, 0)) or die \"$!\"'"

INSTANTIATE_TEST_SUITE_P(
    harness_sees, offenders,
    testing::Values(
        offender{"nothing_left", "exit 0", ""},
        offender{"a_file_in_vartmp", ": >/var/tmp/bannerpeek.left",
                 "left in /var/tmp"},
        offender{"a_process_alive", "(trap '' HUP; exec sleep 60) &",
                 "left alive"},
        // A child that ends as soon as the program has.
        offender{"a_process_for_init", "tail -s 0.01 --pid=$$ -f /dev/null &",
                 "processes left for init to collect"},
        offender{"modes_changed", "stty -echo", "terminal modes changed"},
        offender{"the_terminal_non_blocking", SET_NONBLOCKING,
                 "terminal left non-blocking"},
        // Put back before the end, as only a look while it runs sees it:
        // once the sandbox has looked after the first signal, for it looks
        // before it takes each trigger.
        offender{"the_terminal_non_blocking_meanwhile",
                 "trap 'n=$((n + 1))' USR1; " SET_NONBLOCKING
                 "; echo >\"$FAKE_TRIGGER\"; until ((n == 1)); do sleep 0.01; "
                 "done; echo >\"$FAKE_TRIGGER\"; until ((n == 2)); do sleep "
                 "0.01; done; " CLEAR_NONBLOCKING,
                 "non-blocking while the run ran",
                 "",
                 {"USR1@trigger", "USR1@trigger:2"}},
        offender{"a_hang", "exec sleep 60", "the run hung", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the report says of how the program ended, which the cases judge.
TEST(harness_sees, ACoreImage) {
  std::ifstream pattern("/proc/sys/kernel/core_pattern");
  if (pattern.peek() == '|')
    GTEST_SKIP() << "core images go to a helper of the system's";
  e2e::run_options options;
  options.wrapper = "kill -ABRT $$";
  options.cores = true;

  const e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGABRT);
  EXPECT_TRUE(run.core_dumped);
  EXPECT_EQ(run.status, 128 + SIGABRT);
}

TEST(harness_sees, ASignalIgnoredOrNot) {
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "not ignored");
    e2e::run_options options;
    // Not ignored, the wait is the program itself: no child of its is
    // left for init when Ctrl-C comes between a fork and an exec. Ignored,
    // a child that takes the signal tells the program that it came.
    options.wrapper =
        ignored ? "trap '' INT; perl -e '$SIG{INT} = sub { exit 0 }; "
                  "open my $t, \">\", $ENV{FAKE_TRIGGER} or die; print $t "
                  "\"\\n\"; close $t; sleep 30'; exit 3"
                : "echo >\"$FAKE_TRIGGER\"; exec sleep 30";
    options.interrupt = "ctrl-c@trigger";

    const e2e::run_result run = e2e::run_bannerpeek(options);

    EXPECT_EQ(run.signal, ignored ? 0 : SIGINT);
    EXPECT_EQ(run.status, ignored ? 3 : 128 + SIGINT);
    EXPECT_GE(run.seconds_after_interrupt, 0) << "no interruption came";
  }
}

}  // namespace

namespace {

// A decoy is reported alive while it lives, and not once a program has
// killed it: the decoy cases judge the run by that report.
TEST(harness_sees, ADecoyKilled) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "left alone");
    e2e::run_options options;
    // Waits for the decoy to be one, not the shell that is to become it.
    options.before =
        "ln -s /bin/sleep telnet; ./telnet 60 & "
        "until pgrep -x telnet >/dev/null; do sleep 0.01; done";
    // Until it has ended: a signal takes effect once the process runs.
    options.wrapper = killed ? "pkill -x telnet; while pgrep -r R,S,D,T -x "
                               "telnet >/dev/null; do sleep 0.01; done"
                             : "exit 0";

    const e2e::run_result run = e2e::run_bannerpeek(options);

    EXPECT_EQ(run.decoys_alive, killed ? std::vector<std::string>{}
                                       : std::vector<std::string>{"telnet"});
  }
}

// A hold that a program never reaches (it forks no keeper) is reported as
// never come, for the cases to fail on.
TEST(harness_sees, AHoldThatNeverComes) {
  e2e::run_options options;
  options.wrapper = "exit 0";
  options.hold = "keeper@clone";

  const e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_FALSE(run.held);
}

// The sandbox that cannot do what it is asked fails the case, saying why.
TEST(harness_sees, TheSandboxFailing) {
  e2e::run_options options;
  options.wrapper = "exit 0";
  options.hold = "keeper@clone";
  options.fail = "ENOSUCHERROR";

  try {
    (void)e2e::run_bannerpeek(options);
    ADD_FAILURE() << "the sandbox did not fail";
  } catch (const std::runtime_error& e) {
    const std::string said = e.what();
    EXPECT_EQ(said.rfind("sandbox failed: sandbox: ", 0), 0U) << said;
    EXPECT_GT(said.size(), std::string("sandbox failed: sandbox: ").size());
  }
}

}  // namespace
