// The shapes a user starts a program in: the job of an interactive shell,
// the first process of a PID namespace whose process group lies outside it
// (unshare --pid --fork), no controlling terminal (setsid), another user's
// terminal (after su), and the background (&) brought back with fg. In each
// the run shows the greeting (in the background, once brought to the
// foreground, having stopped on the terminal as any terminal program
// does), ends, leaves nothing, leaves the terminal as it found it, and
// ends at once when a signal interrupts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <ostream>
#include <string_view>

#include <unistd.h>

#include "harness.h"
#include "shell_command.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

struct shape {
  const char* name;
  const char* wrapper = "";
  bool no_ctty = false;
  bool foreign_tty = false;
  bool background = false;
  bool other_ctty = false;
  bool session_leader = false;
  bool terminal_free = false;
  bool no_proc = false;
  // Why the shape cannot be made but as root, or nothing.
  const char* root_only = nullptr;
  // Run before the program, on the terminal: what it leaves is no part of
  // the run.
  const char* before = "";
  // Where telnet can open the terminal anew by no means, it shares the
  // caller's open file description, which it makes non-blocking.
  bool shares_description = false;
  // As the first process of a PID namespace, the run cannot end by a
  // signal (the kernel keeps it from such a process's own default
  // actions): it exits with 128 plus the signal's number instead.
  bool signal_as_status = false;
  // What the run says on standard error.
  const char* said = "";
};

// A PID namespace that stands beside the run, made before it, and its first
// process's id in the file "namespace".
constexpr const char* make_a_namespace =
    "setsid -f unshare --pid --fork --kill-child --mount-proc --propagation "
    "unchanged sleep 120; until pgrep -o -x sleep >namespace; do sleep 0.05; "
    "done";

// Into that namespace's processes and mounts, at its root and in its
// folder: those of the mounts' own root would lie outside a chroot.
constexpr const char* enter_the_namespace =
    "nsenter -t \"$(cat namespace)\" -p -m -r -w \"$0\" \"$@\"";

// The first process of a new PID namespace leads a session on the
// terminal, and runs the program as a command of its own (bash -c).
constexpr const char* pid_namespace_leader =
    "exec unshare --pid --fork --mount-proc --propagation unchanged setsid -c "
    "bash -c '\"$0\" \"$@\"; exit $?' \"$0\" \"$@\"";

void PrintTo(const shape& s, std::ostream* os) { *os << s.name; }

const shape shapes[] = {
    {.name = "job_of_a_shell"},
    // The sandbox has made its mounts private already; in a chroot, / is
    // no mount point whose propagation unshare could change.
    {.name = "pid_namespace_as_its_first_process",
     .wrapper =
         "exec unshare --pid --fork --mount-proc --propagation unchanged "
         "\"$0\" \"$@\"",
     .signal_as_status = true},
    // nsenter -t PID -p -m: the run in a PID namespace made beforehand,
    // whose first process is no parent of the run's.
    {.name = "pid_namespace_entered_with_nsenter",
     .wrapper = enter_the_namespace,
     .before = make_a_namespace},
    {.name = "no_controlling_terminal", .no_ctty = true},
    {.name = "another_users_terminal", .foreign_tty = true},
    // su -c: a session without a controlling terminal, as well.
    {.name = "another_users_terminal_no_controlling_terminal",
     .no_ctty = true,
     .foreign_tty = true,
     .shares_description = true},
    {.name = "background_then_foreground",
     .background = true,
     .said = "bannerpeek: not in the terminal's foreground: telnet waits "
             "until the run is brought there (fg; under timeout, timeout "
             "--foreground)\n"},
    // A script that leads its own session, as ssh -t or xterm -e run one:
    // no shell above can continue a job that stops.
    {.name = "no_job_control_above",
     .wrapper = "\"$0\" \"$@\"",
     .session_leader = true},
    // The first process of a PID namespace, which leads its session and
    // runs commands without job control, as docker run -t sh -c does.
    {.name = "pid_namespace_leader_without_job_control",
     .wrapper = pid_namespace_leader,
     .terminal_free = true,
     .root_only = "setsid -c takes the terminal from the session that holds "
                  "it, which a user namespace may not",
     .signal_as_status = true},
    // A chroot, or mounts of its own, without /proc: ps lists nothing.
    {.name = "without_proc", .no_proc = true},
    {.name = "under_timeout_in_the_foreground",
     .wrapper = "timeout --foreground 60 \"$0\" \"$@\""},
    // Standard input a terminal whose name the run may not open, and the
    // controlling terminal another one: telnet must not read that one.
    {.name = "another_users_terminal_other_controlling_terminal",
     .foreign_tty = true,
     .other_ctty = true,
     .shares_description = true},
};

const shape& shape_named(std::string_view name) {
  return *std::find_if(std::begin(shapes), std::end(shapes),
                       [name](const shape& s) { return s.name == name; });
}

e2e::run_options run_in(const shape& s, const std::string& port) {
  e2e::run_options options;
  options.operands = {"127.0.0.1", port};
  options.wrapper = s.wrapper;
  options.no_ctty = s.no_ctty;
  options.foreign_tty = s.foreign_tty;
  options.background = s.background;
  options.other_ctty = s.other_ctty;
  options.session_leader = s.session_leader;
  options.terminal_free = s.terminal_free;
  options.no_proc = s.no_proc;
  options.before = s.before;
  options.shares_description = s.shares_description;
  // A shell takes the terminal back once its job ends; with no controlling
  // terminal, or without a shell above, there is no job.
  options.shell_takes_back =
      !s.no_ctty && !s.session_leader && !s.terminal_free;
  options.after = e2e::read_terminal_after;
  return options;
}

class shaped : public testing::TestWithParam<shape> {};

// With the real telnet and the real reset: telnet must read the terminal
// from the foreground, and reset set it.
// Whether the shape S cannot be made here, as an ordinary user.
bool cannot_be_made_here(const shape& s) {
  return s.root_only != nullptr && ::geteuid() != 0;
}

TEST_P(shaped, ShowsTheGreetingAndLeavesNothing) {
  const shape& s = GetParam();
  if (cannot_be_made_here(s))
    GTEST_SKIP() << s.root_only;
  if (s.no_proc && e2e::cannot_run_without_proc())
    GTEST_SKIP() << "the sanitizers need /proc";
  e2e::greeter service("220 shaped\r\n");

  e2e::run_result run = e2e::run_bannerpeek(run_in(s, service.port()));

  EXPECT_EQ(run.out, std::string(prompt) + "220 shaped\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.said(), s.said) << run.err;
  EXPECT_LT(run.wall_seconds, 15) << "the run did not end in its time";
  EXPECT_EQ(run.stopped_in_background, s.background);
  EXPECT_EQ(run.record("after.status"), "124\n") << "terminal left to read";
  EXPECT_EQ(run.record("after.err"), "");
}

TEST_P(shaped, EndsAtOnceWhenTerminated) {
  const shape& s = GetParam();
  if (cannot_be_made_here(s))
    GTEST_SKIP() << s.root_only;
  e2e::greeter service("220 shaped\r\n");
  e2e::run_options options = run_in(s, service.port());
  options.fakes["telnet"] = "telnet-triggers";
  options.interrupt = "driver:TERM@trigger";
  if (s.no_proc)
    options.env["FAKE_TRIGGER_ON"] = "";  // As telnet starts: nothing to read.

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.signal, s.signal_as_status ? 0 : SIGTERM);
  EXPECT_LT(run.seconds_after_interrupt, 2);
  EXPECT_EQ(run.out.rfind(prompt, 0), 0U) << run.out;
  EXPECT_EQ(run.record("after.status"), "124\n") << "terminal left to read";
}

INSTANTIATE_TEST_SUITE_P(shapes, shaped, testing::ValuesIn(shapes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

class no_shell_above : public testing::TestWithParam<shape> {};

// Where no shell above could continue it, Ctrl-Z does to the run what it
// does to telnet by hand there: nothing. The run ends by itself.
TEST_P(no_shell_above, CtrlZDoesNothing) {
  if (cannot_be_made_here(GetParam()))
    GTEST_SKIP() << GetParam().root_only;
  e2e::greeter service("220 not stopped\r\n");
  e2e::run_options options = run_in(GetParam(), service.port());
  options.after = "";
  options.fakes = {{"telnet", "telnet-triggers"}, {"reset", "reset"}};
  options.interrupt = "ctrl-z@trigger";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 not stopped\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.wall_seconds, 15) << "the run stood stopped";
}

INSTANTIATE_TEST_SUITE_P(
    shapes, no_shell_above,
    testing::Values(shape_named("no_job_control_above"),
                    shape_named("pid_namespace_leader_without_job_control")),
    [](const auto& info) { return std::string(info.param.name); });

// Without /proc, what telnet leaves behind cannot be found, and no signal
// could end a run that waited for it: the run kills what it knows, ends in
// its time, and says what it could not end.
TEST(without_proc, EndsAndSaysWhatItCouldNotEnd) {
  if (e2e::cannot_run_without_proc())
    GTEST_SKIP() << "the sanitizers need /proc";
  e2e::greeter service("220 no proc\r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.no_proc = true;
  options.unfindable_left = true;
  options.fakes = {{"telnet", "telnet-forks-away"}, {"reset", "reset"}};

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, std::string(prompt) + "220 no proc\n\n");
  EXPECT_EQ(run.said(),
            "bannerpeek: cannot end all that the run started: /proc does not "
            "list it, and it may outlive the run\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_LT(run.wall_seconds, 15) << "the run did not end in its time";
  // The client that the stand-in started away, and its own sleep.
  EXPECT_EQ(run.processes_left.size(), 2U)
      << testing::PrintToString(run.processes_left);
}

// timeout(1) without --foreground runs the command in a process group of
// its own, out of the terminal's foreground: telnet stops as it sets the
// terminal, and the run waits for timeout's end. It says so at once.
TEST(not_in_the_foreground, IsSaidAtOnce) {
  const e2e::closed_port unanswered(true);
  e2e::run_options options;
  options.operands = {"127.0.0.1", unanswered.port()};
  // Started by a script, as a script would, not led by a shell.
  options.wrapper = "timeout 4 \"$0\" \"$@\"; exit $?";
  options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.said().rfind("bannerpeek: not in the terminal's foreground: "
                             "telnet waits until the run is brought there "
                             "(fg; under timeout, timeout --foreground)\n",
                             0),
            0U)
      << run.err;
  EXPECT_EQ(run.status, 124);
}

// The caller gone before the run ends, as nsenter, which leaves the run in
// its PID namespace, is on Ctrl-C: the shell has the terminal back, and
// the run, which goes on, writes nothing more to it: no reset, no modes.
TEST(caller_gone, LeavesTheTerminalToTheShell) {
  e2e::greeter service("220 left behind\r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.before = make_a_namespace;
  options.wrapper = enter_the_namespace;
  options.shell_takes_back = true;
  options.fakes = {{"telnet", "telnet-triggers"}, {"reset", "reset-modes"}};
  options.interrupt = "KILL@trigger";  // nsenter, the program.
  options.grace = "12";                // For the run, which goes on.
  options.caller_leaves = true;

  // The harness fails the case if the terminal's modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGKILL);
  // The caller's end is no interruption: the report is whole.
  EXPECT_EQ(run.out, std::string(prompt) + "220 left behind\n\n");
  EXPECT_FALSE(run.records.contains("reset.env")) << "reset ran";
  EXPECT_EQ(run.orphans, 1) << testing::PrintToString(run.orphan_names);
}

}  // namespace

namespace {

// Ctrl-C in the pause under nsenter, which exits at once on it: the shell
// takes the terminal back as the run starts its clean-up, whose reset,
// should it start all the same, would stop there with the whole job, and
// hold the run for good. The run ends, and sets nothing more.
// So it goes under bwrap too, whose first process in a PID namespace of its
// own (--unshare-pid), the run's caller, outlives the one that the shell
// started.
struct wrapper_case {
  const char* name;
  const char* before;
  const char* wrapper;
  // A command that fails where the wrapper cannot run at all (bwrap in a
  // chroot, where / is no mount point), or nothing.
  const char* can_run = nullptr;
};

void PrintTo(const wrapper_case& c, std::ostream* os) { *os << c.name; }

class wrapper_gone : public testing::TestWithParam<wrapper_case> {};

TEST_P(wrapper_gone, EndsOnCtrlCInThePause) {
  if (const char* probe = GetParam().can_run) {
    const test_commands::command_result tried = test_commands::run(probe);
    if (tried.status != 0)
      GTEST_SKIP() << "the wrapper cannot run here: " << tried.output;
  }
  e2e::greeter service("220 left behind\r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.before = GetParam().before;
  options.wrapper = GetParam().wrapper;
  options.shell_takes_back = true;
  options.fakes = {{"grep", "grep-triggers"}, {"reset", "reset-modes"}};
  options.interrupt = "ctrl-c@trigger";
  options.caller_leaves = true;

  // The harness fails the case for processes left, or modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.orphans, 1) << testing::PrintToString(run.orphan_names);
}

INSTANTIATE_TEST_SUITE_P(
    wrappers, wrapper_gone,
    testing::Values(
        wrapper_case{"nsenter", make_a_namespace, enter_the_namespace},
        wrapper_case{"bwrap", "", "exec bwrap --dev-bind / / \"$0\" \"$@\"",
                     "bwrap --dev-bind / / true"},
        wrapper_case{"bwrap_unshare_pid", "",
                     "exec bwrap --dev-bind / / --unshare-pid \"$0\" \"$@\"",
                     "bwrap --dev-bind / / --unshare-pid true"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
