#include "driver/run_check.h"

#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller.h"
#include "common/caller_signals.h"
#include "common/check_target.h"
#include "common/children.h"
#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "common/warn.h"
#include "common/write_all.h"
#include "driver/caller_watch.h"
#include "driver/keeper_handle.h"
#include "driver/run_page.h"
#include "driver/scratch_dir.h"
#include "driver/shared.h"
#include "report/report_output.h"
#include "shell/exit_status.h"
#include "shell/run_shell.h"
#include "worker/worker.h"

namespace bannerpeek {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) >= 0; }

// Whether the run has what it needs to start anything; says what is missing.
// With a standard descriptor closed, the run's own files would be opened in
// its place: the capture file would become standard output.
bool can_start() {
  if (!is_open(STDERR_FILENO))
    return false;  // Nowhere to say why.
  if (!is_open(STDOUT_FILENO)) {
    warnx("standard output is closed");
    return false;
  }
  if (::isatty(STDIN_FILENO) == 0) {
    // telnet would read end-of-file at once, and ps, selecting by terminal,
    // would list every terminal-less process of the user's.
    warnx("standard input is not a terminal");
    return false;
  }
  if (bash_path().empty()) {
    warnx("cannot find bash in PATH");
    return false;
  }
  return scratch_dir_is_safe(scratch_dir);
}

// A run that is not in the foreground of its terminal stops as soon as
// telnet sets it, and goes on only once brought there: it says so at once.
void say_if_not_in_the_foreground() {
  const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground > 0 && foreground != ::getpgrp())
    warnx(
        "not in the terminal's foreground: telnet waits until the run is "
        "brought there (fg; under timeout, timeout --foreground)");
}

// The signals that would end the run wait, for the driver to hand on, and
// so does SIGTSTP, on which it puts the terminal back before it stops with
// the job; a write to a reader that is gone fails instead of ending it.
// Where no shell could continue the stopped job, Ctrl-Z is to do nothing,
// as the kernel has it for any program there: the keeper, a parent in the
// same session, would keep the job from counting as orphaned, so the run
// ignores SIGTSTP itself, and so do its commands. The run's children are
// waited for by id, so a SIGCHLD ignored by the caller, which would have
// the kernel collect them unasked, is set back; and whatever the keeper
// leaves behind, should it be killed, is adopted.
void hold_signals() {
  note_caller_signals();
  if (!job_can_be_continued() && std::signal(SIGTSTP, SIG_IGN) == SIG_ERR)
    warn("cannot ignore SIGTSTP");
  sigset_t held = awaited_signals();
  sigaddset(&held, SIGPIPE);
  (void)::sigprocmask(SIG_BLOCK, &held, nullptr);  // Cannot fail.
  if (caller_ignores(SIGCHLD) && std::signal(SIGCHLD, SIG_DFL) == SIG_ERR)
    warn("cannot wait for children");
  become_subreaper();
}

// Ends the line that the worker's output left open, if it did: not where
// the line end would wait for a reader, as the run is over.
void end_open_line(const report_output& out) {
  pollfd output = {STDOUT_FILENO, POLLOUT, 0};
  if (out.line_open() && ::poll(&output, 1, 0) == 1 &&
      (output.revents & POLLOUT) != 0)
    (void)write_all(STDOUT_FILENO, "\n");  // The message says what matters.
}

// The worker's wait status, as the driver ends: with the same exit status,
// or by the same signal. A run that a signal interrupted ends by that
// signal, even where the worker ended before the signal reached it (a
// Ctrl-C that ends reset, which is the worker's last step), and so does
// one that the keeper was sent itself, and handed on. A worker that any
// other signal killed (signal 9, a fault), with its work undone, ends the
// run as a killed keeper does, once the keeper has cleaned up after it.
int end_as(int status, const keeper_handle& keeper, const report_output& out) {
  if (const int signo = keeper.interrupting_signal())
    end_by_signal(signo);
  if (WIFSIGNALED(status)) {
    if (sigismember(&ending_signals(), WTERMSIG(status)) == 1)
      end_by_signal(WTERMSIG(status));
    end_open_line(out);
    warnx("worker " + how_it_ended(status) + ": the run is abandoned");
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The keeper is gone without a word, killed, or killed for want of one: the
// driver, the subreaper of what it leaves, ends and collects that, removes
// the files, puts the terminal back, ends the line that the worker left
// open, and says so.
int abandon(const keeper_handle& keeper, const scratch_names& names,
            const std::optional<terminal_state>& terminal,
            const report_output& out) {
  if (!end_children(-1))
    warn_children_left();
  names.unlink_both();
  if (terminal)
    terminal->restore(::getpgrp());
  end_open_line(out);
  warnx("keeper " + keeper.why_lost() + ": the run is abandoned");
  if (const int signo = keeper.interrupting_signal())
    end_by_signal(signo);
  return 1;
}

}  // namespace

int run_check(std::span<const char* const> operands) {
  std::optional<check_target> target = target_from_operands(operands);
  if (!target) {
    // Whether it reaches anyone or not, the status says it.
    (void)std::fputs("Need to enter a host and optionally a port.\n", stdout);
    return 1;
  }
  const shared<run_page> page;
  if (!page) {
    warn("cannot map memory");
    return 1;
  }
  share_caller_news(page->caller_gone);
  note_caller();
  if (!can_start())
    return 1;
  say_if_not_in_the_foreground();
  hold_signals();
  watch_caller();
  const std::optional<terminal_state> terminal = terminal_state::save();
  const std::optional<scratch_names> names = scratch_names::choose(scratch_dir);
  if (!names)
    return 1;
  report_output& out = page->report;
  const worker_plan plan = {*target, terminal, out};
  // 0 inside a PID namespace that the job's group lies outside of.
  const pid_t job = ::getpgrp();
  std::optional<keeper_handle> keeper = keeper_handle::start(
      {*names, job, terminal, caller_end().get(),
       [&plan](scratch_files& files) { return worker_main(plan, files); }});
  if (!keeper)
    return 1;
  if (const std::optional<int> status = keeper->wait_for_word())
    return end_as(*status, *keeper, out);
  return abandon(*keeper, *names, terminal, out);
}

}  // namespace bannerpeek
