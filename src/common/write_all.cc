#include "common/write_all.h"

#include <cerrno>

#include <unistd.h>

namespace bannerpeek {

bool write_all(int fd, std::string_view text, bool (*stop)()) {
  while (!text.empty()) {
    if (stop != nullptr && stop()) {
      errno = EINTR;
      return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0) {  // No progress and no reason: do not spin on it.
      errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace bannerpeek
