// The shapes a user starts a program in: the job of an interactive shell,
// the first process of a PID namespace whose process group lies outside it
// (unshare --pid --fork), no controlling terminal (setsid), another user's
// terminal (after su), and the background (&) brought back with fg. In each
// the run shows the greeting (in the background, once brought to the
// foreground, having stopped on the terminal as any terminal program
// does), ends, leaves nothing, leaves the terminal as it found it, and
// ends at once when a signal interrupts it.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

struct shape {
  const char* name;
  const char* wrapper = "";
  bool no_ctty = false;
  bool foreign_tty = false;
  bool background = false;
  bool other_ctty = false;
  // Where telnet can open the terminal anew by no means, it shares the
  // caller's open file description, which it makes non-blocking.
  bool shares_description = false;
  // As the first process of a PID namespace, the run cannot end by a
  // signal (the kernel keeps it from such a process's own default
  // actions): it exits 128 plus the signal's number instead.
  bool first_of_a_namespace = false;
};

void PrintTo(const shape& s, std::ostream* os) { *os << s.name; }

const shape shapes[] = {
    {.name = "job_of_a_shell"},
    // The sandbox has made its mounts private already; in a chroot, / is
    // no mount point whose propagation unshare could change.
    {.name = "pid_namespace_as_its_first_process",
     .wrapper =
         "exec unshare --pid --fork --mount-proc --propagation unchanged "
         "\"$0\" \"$@\"",
     .first_of_a_namespace = true},
    {.name = "no_controlling_terminal", .no_ctty = true},
    {.name = "another_users_terminal", .foreign_tty = true},
    // su -c: a session without a controlling terminal, as well.
    {.name = "another_users_terminal_no_controlling_terminal",
     .no_ctty = true,
     .foreign_tty = true,
     .shares_description = true},
    {.name = "background_then_foreground", .background = true},
    // Standard input a terminal whose name the run may not open, and the
    // controlling terminal another one: telnet must not read that one.
    {.name = "another_users_terminal_other_controlling_terminal",
     .foreign_tty = true,
     .other_ctty = true,
     .shares_description = true},
};

e2e::run_options run_in(const shape& s, const std::string& port) {
  e2e::run_options options;
  options.operands = {"127.0.0.1", port};
  options.wrapper = s.wrapper;
  options.no_ctty = s.no_ctty;
  options.foreign_tty = s.foreign_tty;
  options.background = s.background;
  options.other_ctty = s.other_ctty;
  options.shares_description = s.shares_description;
  // A shell takes the terminal back once its job ends; with no controlling
  // terminal, there is no job.
  options.shell_takes_back = !s.no_ctty;
  options.after = e2e::read_terminal_after;
  return options;
}

class shaped : public testing::TestWithParam<shape> {};

// With the real telnet and the real reset: telnet must read the terminal
// from the foreground, and reset set it.
TEST_P(shaped, ShowsTheGreetingAndLeavesNothing) {
  const shape& s = GetParam();
  e2e::greeter service("220 shaped\r\n");

  e2e::run_result run = e2e::run_bannerpeek(run_in(s, service.port()));

  EXPECT_EQ(run.out, std::string(prompt) + "220 shaped\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err.find("bannerpeek:"), std::string::npos) << run.err;
  EXPECT_LT(run.wall_seconds, 15) << "the run did not end in its time";
  EXPECT_EQ(run.stopped_in_background, s.background);
  EXPECT_EQ(run.record("after.status"), "124\n") << "terminal left to read";
  EXPECT_EQ(run.record("after.err"), "");
}

TEST_P(shaped, EndsAtOnceWhenTerminated) {
  const shape& s = GetParam();
  e2e::greeter service("220 shaped\r\n");
  e2e::run_options options = run_in(s, service.port());
  options.fakes["telnet"] = "telnet-triggers";
  options.interrupt = "driver:TERM@trigger";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_EQ(run.signal, s.first_of_a_namespace ? 0 : SIGTERM);
  EXPECT_LT(run.seconds_after_interrupt, 2);
  EXPECT_EQ(run.out.rfind(prompt, 0), 0u) << run.out;
  EXPECT_EQ(run.record("after.status"), "124\n") << "terminal left to read";
}

INSTANTIATE_TEST_SUITE_P(shapes, shaped, testing::ValuesIn(shapes),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
