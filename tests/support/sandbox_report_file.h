// sandbox_report_file: step 8, the report that the sandbox leaves for the
// case (its words are in sandbox_report.h), and the end of everything left.
#pragma once

#include <termios.h>

#include "sandbox_options.h"
#include "sandbox_shapes.h"
#include "sandbox_terminal.h"
#include "sandbox_watch.h"

namespace sandbox {

// Runs --after, writes the report of the program (whose id is PROGRAM) and
// of W to the file that OPTS name, then kills and collects whatever is left
// but init: 0, or 125 when the report could not be written.
int write_report(const options& opts, const terminal& t, pid_t program,
                 const watch& w, const termios& modes_before,
                 const process_limit& limit);

}  // namespace sandbox
