#include "driver/run_check.h"

#include <cstdio>
#include <optional>

#include <unistd.h>

#include "common/check_target.h"
#include "common/environment.h"
#include "common/interruption.h"
#include "common/scratch_files.h"
#include "common/terminal_modes.h"
#include "common/warn.h"
#include "probe/start_probe.h"
#include "probe/stop_probe.h"
#include "report/finish_run.h"
#include "report/show_banner.h"
#include "shell/exit_status.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

constexpr unsigned probe_window_seconds = 3;

void show_prompt() {
  // Flushed at once: the outside commands write to the same descriptor, and
  // the probe process must not inherit a buffer it could write out again.
  std::fputs("Checking via telnet: ", stdout);
  std::fflush(stdout);
}

}  // namespace

int run_check(std::span<const char* const> operands) {
  std::optional<check_target> target = target_from_operands(operands);
  if (!target) {
    std::fputs("Need to enter a host and optionally a port.\n", stdout);
    return 1;
  }
  if (!::isatty(STDIN_FILENO)) {
    // telnet would read end-of-file at once, and ps, selecting by terminal,
    // would list every terminal-less process of the user's.
    warnx("standard input is not a terminal");
    return 1;
  }
  if (shell_path().empty()) {
    warnx("cannot find bash in PATH");
    return 1;
  }
  catch_interruptions();
  const std::optional<terminal_modes> modes = terminal_modes::save();
  std::optional<scratch_files> files = scratch_files::create(scratch_dir);
  if (!files)
    return 1;

  show_prompt();
  export_target(*target);
  pid_t probe = start_probe(*target, *files);
  pause_unless_interrupted(probe_window_seconds);
  if (!interrupting_signal())
    stop_probe(*target, *files);
  if (!interrupting_signal())
    show_banner(*files);
  end_probe(probe);
  if (modes)
    modes->restore();
  int status = finish_run(*files);
  if (int signo = interrupting_signal())
    end_by_signal(signo);
  return exit_status(status);
}

}  // namespace bannerpeek
