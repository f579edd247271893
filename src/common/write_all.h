// write_all: a whole text written to a descriptor, whatever the writes take.
#pragma once

#include <string_view>

namespace bannerpeek {

// Writes TEXT to FD, retrying short writes, and writes that a signal broke
// unless STOP, asked before each write, says to stop. On failure it returns
// false with errno saying why (EINTR once STOP said to stop).
bool write_all(int fd, std::string_view text, bool (*stop)() = nullptr);

}  // namespace bannerpeek
