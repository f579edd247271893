// write_all: a whole text written to a descriptor, whatever the writes take.
#pragma once

#include <string_view>

namespace bannerpeek {

// Writes TEXT to FD, retrying short writes, and writes that a signal broke
// unless that signal interrupts the run. On failure it returns false with
// errno saying why (EINTR once the run is interrupted).
bool write_all(int fd, std::string_view text);

}  // namespace bannerpeek
