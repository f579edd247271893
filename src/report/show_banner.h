// The report: what the remote service said, less telnet's own notices and
// any login prompt.
#pragma once

#include <string>

#include "common/scratch_files.h"
#include "report/report_output.h"

namespace bannerpeek {

// The banner filter: the capture file to standard output without the lines
// that hold "trying", "connect", "login" or "escape" in any mix of case.
std::string banner_filter_command(const std::string& capture_path);

// Runs the banner filter, then ends the line on standard output.
void show_banner(const scratch_files& files, report_output& out);

}  // namespace bannerpeek
