#include "worker/finish_run.h"

#include <unistd.h>

#include "common/caller.h"
#include "common/fixed_waits.h"
#include "worker/interruptions.h"

namespace bannerpeek {

int finish_run(scratch_files& files,
               const std::optional<terminal_state>& terminal,
               line_runner& runner) {
  files.unlink();
  // The last close of a file frees its storage, which takes the file system
  // some tenths of a millisecond: inside the pause, not before it.
  pause_unless_interrupted(pause_seconds, [&files] { files.remove(); });
  if ((interrupted() && !in_foreground()) || clean_up_cut_short() ||
      caller_gone())
    return 0;
  const int status = runner.run("reset");
  if (terminal)
    terminal->restore(::getpgrp());
  return status;
}

}  // namespace bannerpeek
