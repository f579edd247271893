// The report: what the remote service said, less telnet's own notices and
// any login prompt.
#pragma once

#include <string>

#include "common/scratch_files.h"
#include "report/report_output.h"
#include "shell/line_runner.h"

namespace bannerpeek {

// The banner filter: the capture file to standard output without the lines
// that hold "trying", "connect", "login" or "escape" in any mix of case. Case
// is folded as in the C locale, by ASCII alone: a user's locale may fold it
// otherwise (in Turkish, "I" is not the capital of "i"). The lines shown are
// the bytes that telnet wrote, whatever the locale makes of them.
std::string banner_filter_command(const std::string& capture_path);

// Has RUNNER run the banner filter over FILES' capture file, then ends the
// line on standard output, and says on standard error when the capture was
// full, so that what telnet wrote beyond it was not kept. On a terminal the
// lines are shown in their visible_text form, else as they stand.
void show_banner(const scratch_files& files, line_runner& runner,
                 report_output& out);

}  // namespace bannerpeek
