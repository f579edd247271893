// The keeper's own side: what the process that keeper_handle::start forks does
// until the driver has closed its end of the link, or is gone.
#pragma once

#include <optional>

#include <sys/types.h>

#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "keeper/keeper_link.h"

namespace bannerpeek {

// Runs the keeper in the forked process: answers the driver over LINK and
// starts every command line in the job's process group JOB; where JOB is 0
// (a PID namespace that the job's group lies outside of), the keeper stays
// in that group and the commands inherit it. Once the driver's end of the
// link is closed, it ends everything of the run, puts TERMINAL back and
// unlinks NAMES. Never returns: it ends with _exit, running none of the
// driver's clean-up.
[[noreturn]] void keeper_main(const keeper_link& link,
                              const scratch_names& names, pid_t job,
                              const std::optional<terminal_state>& terminal);

}  // namespace bannerpeek
