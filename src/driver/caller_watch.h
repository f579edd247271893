// caller_watch: the driver's look at the process that started the run, as
// the driver found it at its start, and its watch for that process's end.
#pragma once

#include <sys/signalfd.h>

#include "common/unique_fd.h"

namespace bannerpeek {

// First thing: notes the caller, and whether a shell could continue the
// job.
void note_caller();

// Once caller_gone_signal() is blocked: asks the kernel for it as the
// caller ends, and opens caller_end().
void watch_caller();

// Whether INFO is the signal that the kernel sent as the caller ended (so
// sent, it bears the caller as its sender, or none, for one outside the
// driver's PID namespace), which it then notes (note_caller_gone).
bool from_callers_end(const signalfd_siginfo& info);

// A descriptor that becomes readable as the caller ends, for the keeper to
// watch; an empty one where none can be had.
const unique_fd& caller_end();

// Whether a shell above the run can continue its job once Ctrl-Z has
// stopped it, as the kernel judged it when the driver started: a process of the
// driver's line in the job's process group has a parent in another group of the
// same session. Not so under a script that leads its session (ssh -t HOST CMD,
// xterm -e CMD), where the kernel discards Ctrl-Z for the group.
bool job_can_be_continued();

}  // namespace bannerpeek
