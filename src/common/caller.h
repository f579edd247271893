// caller: the process that started the run, as the run found it at its
// start, for any of the run's processes to ask about.
//
// The driver is the caller's child. Where the caller goes before the run
// has ended (a wrapper that exits on Ctrl-C, as nsenter does), the driver
// is given another parent, and the terminal is no longer the run's to
// write to: its next owner is at it.
#pragma once

#include <sys/signalfd.h>

#include "common/unique_fd.h"

namespace bannerpeek {

// In the driver, first thing: notes the caller, and whether a shell could
// continue the job.
void note_caller();

// In the driver, once caller_gone_signal() is blocked: asks the kernel for
// it as the caller ends.
void watch_caller();

// In the driver: whether INFO is the signal that the kernel sent as the
// caller ended (so sent, it bears the caller as its sender, or none, for
// one outside the driver's PID namespace), which it then notes.
bool from_callers_end(const signalfd_siginfo& info);

// Whether the caller has gone, in any process of the run.
bool caller_gone();

// In the keeper, once the caller, or the session's leader, has gone: the
// terminal is no longer the run's.
void note_caller_gone();

// A descriptor that becomes readable as the caller ends, in any process of
// the run; an empty one where none can be had.
const unique_fd& caller_end();

// Whether a shell above the run can continue its job once Ctrl-Z has
// stopped it, as the kernel judged it when the driver started: a process of the
// driver's line in the job's process group has a parent in another group of the
// same session. Not so under a script that leads its session (ssh -t HOST CMD,
// xterm -e CMD), where the kernel discards Ctrl-Z for the group.
bool job_can_be_continued();

}  // namespace bannerpeek
