// file_stream: a stdio stream of a scratch file's own, closed when dropped,
// and its lines one by one.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace bannerpeek {

struct file_closer {
  void operator()(std::FILE* stream) const {
    (void)std::fclose(stream);  // Only read from: nothing is lost.
  }
};
using file_stream = std::unique_ptr<std::FILE, file_closer>;

// A stream on a descriptor of its own for the file that FD is open on,
// read from the start; nothing (and a message naming PATH) when it cannot
// be had.
file_stream open_for_reading(int fd, const std::string& path);

// Hands each line of STREAM to EACH, its line end included, until there is
// none left or EACH returns false.
void for_each_line(std::FILE* stream,
                   const std::function<bool(std::string_view)>& each);

}  // namespace bannerpeek
