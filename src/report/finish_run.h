// The end of a run: its scratch files removed, a pause for the reader, and
// the terminal set right again with reset(1).
#pragma once

#include "common/scratch_files.h"
#include "probe/probe_process.h"

namespace bannerpeek {

// Removes the PID file and the capture file, closes the PID-file stream and
// dismisses PROBE, which has nothing left to clean up after; then waits five
// seconds (none once interrupted) and runs "reset". Returns reset's wait
// status.
int finish_run(scratch_files& files, probe_process& probe);

}  // namespace bannerpeek
