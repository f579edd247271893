#include "common/warn.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace bannerpeek {
namespace {

void write_line(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;  // Nowhere left to complain to.
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void warn(std::string_view what) {
  const char* reason = std::strerror(errno);
  write_line("bannerpeek: " + std::string(what) + ": " + reason + "\n");
}

void warnx(std::string_view what) {
  write_line("bannerpeek: " + std::string(what) + "\n");
}

}  // namespace bannerpeek
