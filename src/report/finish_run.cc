#include "report/finish_run.h"

#include <unistd.h>

#include "common/interruption.h"

namespace bannerpeek {
namespace {

constexpr unsigned pause_seconds = 5;

}  // namespace

int finish_run(keeper& keeper, const std::optional<terminal_state>& terminal) {
  keeper.remove_files();
  pause_unless_interrupted(pause_seconds);
  int status = 0;
  if (!interrupted() || in_foreground()) {
    status = keeper.run_shell("reset");
    if (terminal)
      terminal->restore(::getpgrp());
  }
  keeper.dismiss();
  return status;
}

}  // namespace bannerpeek
