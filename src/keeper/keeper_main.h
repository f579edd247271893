// The keeper: the process outside the job that is the ancestor of every
// process of a run, and watches them.
//
// The driver forks it first. It sits in a process group of its own, so
// that a signal to the job (Ctrl-C, kill %1, kill -9 -PGID) misses it,
// makes the scratch files, forks the worker into the job's process group,
// and is the subreaper of all below. Then it waits for one of two ends:
//
//  - the worker's: it ends and collects whatever the run left, puts the
//    terminal back, unlinks the files, and gives the driver the worker's
//    wait status, which the driver ends with;
//  - the driver's, however it came (its end of the link closes): it kills
//    the worker, whose end takes telnet with it, puts the terminal back at
//    once, before the driver's caller can take the terminal back in
//    telnet's modes, kills and collects everything, puts the terminal back
//    once more, after whatever of the run set it meanwhile, and only then,
//    with nothing of the run left to write them, unlinks the files.
//
// Meanwhile every signal that reaches it, as the driver hands each of its
// own on, it hands on to the worker.
#pragma once

#include <functional>
#include <optional>

#include <sys/types.h>

#include "common/keeper_link.h"
#include "common/scratch_files.h"
#include "common/terminal_state.h"

namespace bannerpeek {

struct keeper_plan {
  const scratch_names& names;
  // The job's process group, for the worker; 0 where it cannot be named (a
  // PID namespace that the job's group lies outside of): then the keeper
  // stays in it, and the worker inherits it.
  pid_t job;
  const std::optional<terminal_state>& terminal;
  // A descriptor that becomes readable as the caller ends, or -1.
  int caller_end;
  // What the worker does, with the files made: its result is the worker's
  // exit status.
  std::function<int(scratch_files&)> work;
};

// Runs the keeper in the process that the driver forked, its end of LINK
// kept. Never returns: it ends with _exit, running none of the driver's
// clean-up.
[[noreturn]] void keeper_main(const keeper_link& link, const keeper_plan& plan);

}  // namespace bannerpeek
