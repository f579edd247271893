/*
 * Removes the scratch files before the pause, then sets the terminal right.
 */
#include "report/finish_run.h"

#include <unistd.h>

#include "worker/interruptions.h"

namespace bannerpeek {
namespace {

constexpr unsigned pause_seconds = 5;

}  // namespace

int finish_run(scratch_files& files,
               const std::optional<terminal_state>& terminal,
               line_runner& runner) {
  files.remove();
  pause_unless_interrupted(pause_seconds);
  // An interrupted run in the background leaves the terminal alone.
  if (interrupted() && !in_foreground())
    return 0;
  const int status = runner.run("reset");
  // Comes after reset, which changes terminal modes itself.
  if (terminal)
    terminal->restore(::getpgrp());
  return status;
}

}  // namespace bannerpeek
