// The end of a run: its scratch files removed, a pause for the reader, and
// the terminal set right again with reset(1).
#pragma once

#include <optional>

#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "shell/line_runner.h"

namespace bannerpeek {

// Removes the PID file and the capture file, waits the pause (pause_seconds;
// none once interrupted) and has RUNNER run "reset", but where a second
// interruption has come; then puts TERMINAL's modes back,
// since reset sets the terminal's defaults over the user's own settings
// (flow control off, another erase character). The keeper does it once
// more, but a keeper killed before that would leave them undone. An
// interrupted run that is not in the foreground of its terminal leaves the
// terminal alone: reset would only be stopped there; and so does one whose
// caller has gone. Returns reset's wait status, or 0 when none ran.
int finish_run(scratch_files& files,
               const std::optional<terminal_state>& terminal,
               line_runner& runner);

}  // namespace bannerpeek
