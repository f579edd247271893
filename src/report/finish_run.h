// The end of a run: its scratch files removed, a pause for the reader, and
// the terminal set right again with reset(1).
#pragma once

#include "common/scratch_files.h"

namespace bannerpeek {

// Removes the PID file and the capture file, closes the PID-file stream,
// waits five seconds (none once interrupted) and runs "reset"; returns
// reset's wait status.
int finish_run(scratch_files& files);

}  // namespace bannerpeek
