// The report: what the remote service said, less telnet's own notices and
// any login prompt.
#pragma once

#include <optional>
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

// The filter's command line runs to its end, with status 0, only where each
// of its commands did.
//
// Cuts the capture to what it keeps, has RUNNER run the banner filter over
// it, and shows what the filter lets through, then ends the line on
// standard output: on a terminal in its visible_text form, else as it
// stands. On standard error it says when the capture was cut, so that what
// telnet wrote beyond it is not shown, and when nothing was shown, what
// telnet's own notices tell instead (TELNET_EXITED: telnet's exit status,
// where it exited by itself in its window).
//
// Returns what to say where the report is not known whole: the filter did
// not run to its end, or the capture's folder had no room for more. Unsaid:
// a filter that an interruption cut short, or a Ctrl-C killed before the
// run learnt of it, is no failure, and the caller tells once the run's
// clean-up is done.
std::optional<std::string> show_banner(const scratch_files& files,
                                       line_runner& runner, report_output& out,
                                       std::optional<int> telnet_exited);

}  // namespace bannerpeek
