#include "driver/run_check.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

#include "common/check_target.h"
#include "common/environment.h"
#include "common/interruption.h"
#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "common/warn.h"
#include "keeper/children.h"
#include "keeper/keeper_handle.h"
#include "probe/lookup_and_kill.h"
#include "probe/start_probe.h"
#include "report/finish_run.h"
#include "report/report_output.h"
#include "report/show_banner.h"
#include "shell/exit_status.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

constexpr unsigned probe_window_seconds = 3;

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

// The run's children are waited for by id, so a SIGCHLD ignored by the
// caller, which would have the kernel collect them unasked, is set back;
// the signals that would end the run are caught, and whatever the keeper
// leaves behind should it be killed is adopted.
void prepare_signals() {
  if (std::signal(SIGCHLD, SIG_DFL) == SIG_ERR)
    warn("cannot wait for children");
  catch_interruptions();
  become_subreaper();
}

// The run is over: it ends by the signal that interrupted it, or with
// STATUS.
int run_ends(int status) {
  if (int signo = interrupting_signal())
    end_by_signal(signo);
  return status;
}

// The parts of a run that go on beside the keeper, from the files made to
// the terminal reset.
class check {
 public:
  check(const check_target& target,
        const std::optional<terminal_state>& terminal, keeper_handle& keeper,
        scratch_files& files)
      : target_(target), terminal_(terminal), keeper_(keeper), files_(files) {}

  int run();

 private:
  bool probe();
  int cannot_start_telnet();
  int keeper_lost();
  void restore_terminal() const;

  const check_target& target_;
  const std::optional<terminal_state>& terminal_;
  keeper_handle& keeper_;
  scratch_files& files_;
  report_output out_;
  int start_error_ = 0;
};

int check::run() {
  out_.write("Checking via telnet: ");
  if (!probe())
    return keeper_.lost() ? keeper_lost() : cannot_start_telnet();
  if (!interrupted())
    show_banner(keeper_, files_, out_);
  const int status = finish_run(keeper_, files_, terminal_);
  if (keeper_.lost())
    return keeper_lost();
  keeper_.dismiss();
  out_.warn_if_lost();
  return run_ends(out_.lost() ? 1 : exit_status(status));
}

// Starts telnet, gives it its window, and stops it: false when that cannot
// be done.
bool check::probe() {
  const std::optional<pid_t> telnet = start_probe(target_, keeper_, files_);
  start_error_ = errno;  // Why there is no telnet, should there be none.
  if (!telnet && !interrupted())
    return false;
  pause_unless_interrupted(probe_window_seconds);
  if (telnet && !interrupted())
    stop_probe(target_, keeper_, files_, *telnet);
  keeper_.end_all();
  clear_channel(target_);  // Interrupted too: reset is to see none of it.
  restore_terminal();
  return !keeper_.lost();
}

int check::cannot_start_telnet() {
  out_.end_line();
  errno = start_error_;
  warn("cannot fork");
  return 1;  // Dismissing the keeper and dropping the files leave nothing.
}

// The keeper is gone, killed: whatever it had running is this process's
// now, as their subreaper. It ends and collects that, removes the files,
// puts the terminal back, and says so.
int check::keeper_lost() {
  end_children(-1);
  files_.remove();
  restore_terminal();
  out_.end_line();
  warnx("keeper " + how_it_ended(*keeper_.lost()) + ": the run is abandoned");
  return run_ends(1);
}

void check::restore_terminal() const {
  if (terminal_)
    terminal_->restore(::getpgrp());
}

}  // namespace

int run_check(std::span<const char* const> operands) {
  std::optional<check_target> target = target_from_operands(operands);
  if (!target) {
    // Whether it reaches anyone or not, the status says it.
    (void)std::fputs("Need to enter a host and optionally a port.\n", stdout);
    return 1;
  }
  if (!can_start())
    return 1;
  prepare_signals();
  const std::optional<terminal_state> terminal = terminal_state::save();
  export_target(*target);
  const std::optional<scratch_names> names = scratch_names::choose(scratch_dir);
  if (!names)
    return 1;
  std::optional<keeper_handle> keeper = keeper_handle::start(*names, terminal);
  if (!keeper)
    return 1;
  std::optional<scratch_files> files = scratch_files::create(*names);
  if (!files) {
    keeper->abandon();
    return 1;
  }
  return check(*target, terminal, *keeper, *files).run();
}

}  // namespace bannerpeek
