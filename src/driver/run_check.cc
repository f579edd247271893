#include "driver/run_check.h"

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
#include "probe/lookup_and_kill.h"
#include "probe/start_probe.h"
#include "report/finish_run.h"
#include "report/report_output.h"
#include "report/show_banner.h"
#include "shell/children.h"
#include "shell/exit_status.h"
#include "shell/keeper.h"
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
  if (shell_path().empty()) {
    warnx("cannot find bash in PATH");
    return false;
  }
  return true;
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
  // The run waits for its children by id; a SIGCHLD ignored by the caller
  // would have the kernel collect them, and free their ids, unasked.
  if (std::signal(SIGCHLD, SIG_DFL) == SIG_ERR)
    warn("cannot wait for children");
  catch_interruptions();
  become_subreaper();
  const std::optional<terminal_state> terminal = terminal_state::save();
  export_target(*target);
  std::optional<keeper> keeper = keeper::start(scratch_dir, terminal);
  if (!keeper)
    return 1;

  report_output out;
  out.write("Checking via telnet: ");
  if (!interrupted() && !start_probe(*target, *keeper))
    return 1;  // Said why; dismissing the keeper removes the files.
  pause_unless_interrupted(probe_window_seconds);
  if (!interrupted())
    stop_probe(*target, *keeper);
  keeper->end_started();
  clear_channel(*target);  // Interrupted too: reset is to see none of it.
  if (terminal)
    terminal->restore(::getpgrp());
  if (!interrupted())
    show_banner(*keeper, out);
  int status = finish_run(*keeper, terminal);
  out.warn_if_lost();
  if (int signo = interrupting_signal())
    end_by_signal(signo);
  return out.lost() ? 1 : exit_status(status);
}

}  // namespace bannerpeek
