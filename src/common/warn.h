// Diagnostics in the manner of err(3): "bannerpeek: WHAT: REASON", one line
// each. On a terminal, what they quote is shown in its visible_text form.
//
// They go straight to file descriptor 2 with write(2), bypassing stdio, so
// that a forked child may use them without sharing or flushing any buffer
// of its parent's.
#pragma once

#include <string_view>

namespace bannerpeek {

// Writes "bannerpeek: WHAT: " and the text of the current errno.
void warn(std::string_view what);

// Writes "bannerpeek: WHAT".
void warnx(std::string_view what);

}  // namespace bannerpeek
