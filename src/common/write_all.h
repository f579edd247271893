// write_all: a whole text written to a descriptor, whatever the writes take.
#pragma once

#include <string_view>

namespace bannerpeek {

// Writes TEXT to FD, retrying short and interrupted writes. On failure it
// returns false with errno saying why.
bool write_all(int fd, std::string_view text);

}  // namespace bannerpeek
