// worker: the process that carries a check run through its steps, from the
// prompt to the terminal reset, and starts each of its command lines itself.
//
// The keeper forks it into the job's process group, where telnet, which it
// starts, reads the terminal and gets its Ctrl-C as a program of the job
// would; it dies with the keeper. It starts telnet and then one command line
// at a time, and waits for each as a shell waits for its foreground command:
// an interruption that comes meanwhile ends what runs at once, telnet
// included, and leaves only the clean-up to do.
#pragma once

#include <optional>

#include "common/check_target.h"
#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "report/report_output.h"

namespace bannerpeek {

struct worker_plan {
  const check_target& target;
  // The terminal as the run found it.
  const std::optional<terminal_state>& terminal;
  // Where the run's own output is noted, in memory that the driver shares.
  report_output& out;
};

// In the worker, forked by the keeper with the FILES that it made: the whole
// check run. Returns the run's exit status: the closing reset's, as a shell
// gives it, or 1 when telnet could not be started or the report was lost.
// An interrupted run ends the process by the interruption's signal instead.
int worker_main(const worker_plan& plan, scratch_files& files);

}  // namespace bannerpeek
