#include "driver/run_check.h"

#include <cstdio>
#include <optional>

#include <unistd.h>

#include "common/check_target.h"
#include "common/environment.h"
#include "common/scratch_files.h"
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
  if (shell_path().empty()) {
    warnx("cannot find bash in PATH");
    return 1;
  }
  std::optional<scratch_files> files = scratch_files::create(scratch_dir);
  if (!files)
    return 1;

  show_prompt();
  export_target(*target);
  start_probe(*target, *files);
  ::sleep(probe_window_seconds);
  stop_probe(*target, *files);
  show_banner(*files);
  return exit_status(finish_run(*files));
}

}  // namespace bannerpeek
