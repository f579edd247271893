#include "report/finish_run.h"

#include <unistd.h>

#include "common/interruption.h"

namespace bannerpeek {
namespace {

constexpr unsigned pause_seconds = 5;

}  // namespace

int finish_run(keeper_handle& keeper, scratch_files& files,
               const std::optional<terminal_state>& terminal) {
  files.remove();
  pause_unless_interrupted(pause_seconds);
  if (interrupted() && !in_foreground())
    return 0;
  const int status = keeper.run("reset");
  if (terminal)
    terminal->restore(::getpgrp());
  return status;
}

}  // namespace bannerpeek
