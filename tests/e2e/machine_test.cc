// What the machine may lack: a /var/tmp that takes a scratch file, a
// terminal on standard input, open standard descriptors, outside commands
// on PATH. A run whose standard descriptor is closed starts nothing, lest
// its own files take the descriptor's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <ostream>

#include <unistd.h>

#include "harness.h"
#include "shell/run_shell.h"

namespace {

// TEXT with each scratch file's name as its template: the names are chosen
// at random.
std::string as_templates(std::string text) {
  const std::string stem = "bannerpeek.";
  for (size_t at = text.find(stem); at != std::string::npos;
       at = text.find(stem, at + 1)) {
    const size_t name = at + stem.size();
    if (name + 6 <= text.size() &&
        std::all_of(text.begin() + static_cast<long>(name),
                    text.begin() + static_cast<long>(name + 6),
                    [](unsigned char c) { return std::isalnum(c) != 0; }))
      text.replace(name, 6, "XXXXXX");
  }
  return text;
}

struct refusal_case {
  const char* name;
  std::string vartmp_mode, stdin_mode, err;
  std::vector<int> closed_fds = {};
  std::string wrapper{};  // A limit set before the run.
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refused : public testing::TestWithParam<refusal_case> {};

TEST_P(refused, SaysWhyAndStartsNothing) {
  const std::string& mode = GetParam().vartmp_mode;
  if ((mode == "foreign" || mode == "acl" || mode == "largeacl" ||
       mode == "linked") &&
      ::geteuid() != 0)
    GTEST_SKIP() << "only root may give a folder to another user";
  const e2e::closed_port
      closed;  // Should telnet run after all, it meets no one.
  e2e::run_options options;
  options.operands = {"127.0.0.1", closed.port()};
  options.vartmp_mode = GetParam().vartmp_mode;
  options.stdin_mode = GetParam().stdin_mode;
  options.closed_fds = GetParam().closed_fds;
  options.wrapper = GetParam().wrapper;
  options.fakes["bash"] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(as_templates(run.err), GetParam().err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.records.contains("calls")) << run.record("calls");
  EXPECT_LT(run.wall_seconds, 2) << "waited for nothing";
}

constexpr const char* writable_vartmp =
    "bannerpeek: /var/tmp is writable by others and not sticky: refusing to "
    "use it\n";

INSTANTIATE_TEST_SUITE_P(
    machines, refused,
    testing::Values(
        refusal_case{"vartmp_read_only", "readonly", "",
                     "bannerpeek: cannot create /var/tmp/bannerpeek.XXXXXX: "
                     "Read-only file system\n"},
        refusal_case{"vartmp_full", "full", "",
                     "bannerpeek: cannot create /var/tmp/bannerpeek.XXXXXX: "
                     "No space left on device\n"},
        refusal_case{"vartmp_missing", "missing", "",
                     "bannerpeek: cannot create /var/tmp/bannerpeek.XXXXXX: "
                     "No such file or directory\n"},
        // Anyone may rename a link over a name of the run's there.
        refusal_case{"vartmp_without_sticky_bit", "unsticky", "",
                     writable_vartmp},
        // Another user may rename and unlink in a folder of their own,
        // sticky or not, and where an ACL lets them write.
        refusal_case{"vartmp_of_another_user", "foreign", "",
                     "bannerpeek: /var/tmp is owned by another user: "
                     "refusing to use it\n"},
        refusal_case{"vartmp_writable_through_an_acl", "acl", "",
                     writable_vartmp},
        refusal_case{"vartmp_writable_through_a_large_acl", "largeacl", "",
                     writable_vartmp},
        // Whoever may change a folder on the way may put another in the
        // place of the one found safe.
        refusal_case{"vartmp_linked_under_another_users_folder", "linked", "",
                     "bannerpeek: /var/tmp: /var/theirs is owned by another "
                     "user: refusing to use it\n"},
        refusal_case{"stdin_not_a_terminal", "", "null",
                     "bannerpeek: standard input is not a terminal\n"},
        refusal_case{"stdin_closed",
                     "",
                     "",
                     "bannerpeek: standard input is not a terminal\n",
                     {0}},
        refusal_case{"stdout_closed",
                     "",
                     "",
                     "bannerpeek: standard output is closed\n",
                     {1}},
        refusal_case{"stderr_closed", "", "", "", {2}},
        // Too few descriptors for the keeper's link, for the driver's
        // watch over signals, or for the files that the keeper makes; the
        // driver holds one more, which watches its caller.
        refusal_case{"descriptors_for_the_keeper",
                     "",
                     "",
                     "bannerpeek: cannot create a socket pair: Too many open "
                     "files\n",
                     {},
                     "ulimit -n 4; exec \"$0\" \"$@\""},
        refusal_case{"descriptors_for_the_drivers_signals",
                     "",
                     "",
                     "bannerpeek: cannot watch signals: Too many open files\n",
                     {},
                     "ulimit -n 6; exec \"$0\" \"$@\""},
        refusal_case{"descriptors_for_the_files",
                     "",
                     "",
                     "bannerpeek: cannot create /var/tmp/bannerpeek.XXXXXX: "
                     "Too many open files\n",
                     {},
                     "ulimit -n 7; exec \"$0\" \"$@\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct fork_case {
  const char* name;
  int pids_max;      // Processes that the run may have, or 0.
  std::string fail;  // The errno that telnet's fork fails with, or none.
  std::string reason;
  // What the run has written by then: the worker writes the prompt.
  const char* out = "Checking via telnet: \n";
};

void PrintTo(const fork_case& c, std::ostream* os) { *os << c.name; }

class no_process : public testing::TestWithParam<fork_case> {};

// The keeper, or the worker, or telnet's shell cannot be had: the run says
// why, as the system said it, ends the line it began, leaves nothing (no
// scratch file either, though the keeper has made both), and fails at
// once.
TEST_P(no_process, IsSaidAndFailsTheRun) {
  const fork_case& c = GetParam();
  const e2e::closed_port closed;
  e2e::run_options options;
  options.operands = {"127.0.0.1", closed.port()};
  options.fakes["bash"] = "record-call";
  options.pids_max = c.pids_max;
  if (!c.fail.empty()) {
    options.hold = "worker@clone:1";  // Telnet's fork.
    options.fail = c.fail;
  }

  e2e::run_result run = e2e::run_bannerpeek(options);

  if (c.pids_max > 0 && !run.pids_limited)
    GTEST_SKIP() << "no cgroup here to limit the run's processes";
#if !defined(__x86_64__)
  if (!c.fail.empty())
    GTEST_SKIP() << "the sandbox fails a call on x86-64 alone";
#endif
  EXPECT_EQ(run.err, "bannerpeek: cannot fork: " + c.reason + "\n");
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.records.contains("calls")) << run.record("calls");
  EXPECT_LT(run.wall_seconds, 2) << "waited for nothing";
}

INSTANTIATE_TEST_SUITE_P(
    forks, no_process,
    testing::Values(
        // The driver and its keeper, but no worker.
        fork_case{"no_process_for_the_worker", 2, "",
                  "Resource temporarily unavailable", ""},
        // The driver, its keeper and the worker.
        fork_case{"no_process_left", 3, "", "Resource temporarily unavailable"},
        fork_case{"no_memory_left", 0, "ENOMEM", "Cannot allocate memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A termination signal that comes as telnet's fork fails: the run is
// interrupted, not refused, so it says nothing of the fork, cleans up,
// resets the terminal, and ends by the signal.
TEST(no_process_for_telnet, WhenInterruptedIsNoFailureOfTheRuns) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the sandbox fails a call on x86-64 alone";
#endif
  const e2e::closed_port closed;
  e2e::run_options options;
  options.operands = {"127.0.0.1", closed.port()};
  options.fakes["reset"] = "reset";
  options.hold = "worker@clone:1";  // Telnet's fork.
  options.fail = "ENOMEM";
  options.interrupt = "TERM@held";

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.said(), "");
  EXPECT_TRUE(run.records.contains("reset.env")) << "no reset ran";
}

TEST(no_bash, IsSaidBeforeThePrompt) {
  const e2e::closed_port closed;
  e2e::run_options options;
  options.operands = {"127.0.0.1", closed.port()};
  options.only_commands = {"ps", "grep", "tr", "cat", "reset"};
  options.fakes["telnet"] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.err, "bannerpeek: cannot find bash in PATH\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.records.contains("calls"));
}

struct missing_case {
  const char* name;
  std::string missing;
  std::string shown;
  int status;
};

void PrintTo(const missing_case& c, std::ostream* os) {
  *os << "no " << c.missing;
}

class missing_command : public testing::TestWithParam<missing_case> {};

TEST_P(missing_command, RunGoesThroughAndSaysSoInItsStatus) {
  std::vector<std::string> commands = {"bash", "ps",   "grep",     "tr",
                                       "cat",  "stat", "readlink", "reset"};
  std::erase(commands, GetParam().missing);
  e2e::run_options options;
  options.operands = {"h.test"};
  options.only_commands = commands;
  if (GetParam().missing != "telnet")
    options.fakes["telnet"] = "telnet";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, "Checking via telnet: " + GetParam().shown + "\n");
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_EQ(run.signal, 0);
}

INSTANTIATE_TEST_SUITE_P(
    commands, missing_command,
    testing::Values(missing_case{"telnet", "telnet",
                                 "bash: line 1: exec: telnet: not found\n", 0},
                    missing_case{"ps", "ps", "", 0},
                    missing_case{"reset", "reset", "", 127}),
    [](const auto& info) { return std::string(info.param.name); });

struct report_case {
  const char* name;
  std::string said;
  // The run's outside commands, all but the filter's cat, or none.
  bool no_cat = false;
  std::string cat_fake{};
  std::string vartmp_mode{};
  // Where the worker is held, and the errno that the held call fails with.
  std::string hold{}, fail{};
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }

class report_not_made : public testing::TestWithParam<report_case> {};

// What telnet caught cannot be shown whole: the run says why and fails,
// having ended the line and cleaned up as ever.
TEST_P(report_not_made, IsSaidAndFailsTheRun) {
  const report_case& c = GetParam();
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  if (!c.cat_fake.empty())
    options.fakes["cat"] = c.cat_fake;
  if (c.no_cat)
    options.only_commands = {"bash", "ps",   "grep",     "tr",
                             "cut",  "stat", "readlink", "sleep"};
  options.env["FAKE_TELNET_OUTPUT"] = e2e::fixture_file("220 ready\r\n");
  options.vartmp_mode = c.vartmp_mode;
  options.hold = c.hold;
  options.fail = c.fail;

  e2e::run_result run = e2e::run_bannerpeek(options);

#if !defined(__x86_64__)
  if (!c.fail.empty())
    GTEST_SKIP() << "the sandbox fails a call on x86-64 alone";
#endif
  EXPECT_EQ(run.held, !c.hold.empty()) << "the hold never came";
  EXPECT_EQ(run.said(), c.said) << run.err;
  EXPECT_EQ(run.out, "Checking via telnet: \n");
  EXPECT_EQ(run.status, 1);
}

constexpr const char* not_run =
    "bannerpeek: cannot show the report: the filter could not be run\n";

INSTANTIATE_TEST_SUITE_P(
    filters, report_not_made,
    testing::Values(
        report_case{"cat_missing", not_run, true},
        // The filter's fork, after telnet's, the lookup's and the kill's.
        report_case{"no_process_for_the_filter",
                    "bannerpeek: cannot run " + bannerpeek::bash_path() +
                        ": Resource temporarily unavailable\n" + not_run,
                    false, "", "", "worker@clone:4", "EAGAIN"},
        report_case{"cat_killed",
                    "bannerpeek: cannot show the report: the filter exited "
                    "with status 137\n",
                    false, "cat-killed"},
        // Files can be made, but what telnet writes cannot be kept.
        report_case{"no_room_in_vartmp",
                    "bannerpeek: what telnet wrote may not all have been kept "
                    "in /var/tmp: No space left on device\n",
                    false, "", "noroom"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
