#include "common/warn.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/write_all.h"

namespace bannerpeek {

void warn(std::string_view what) {
  const char* reason = std::strerror(errno);
  // Nowhere left to complain to when standard error fails.
  write_all(STDERR_FILENO,
            "bannerpeek: " + std::string(what) + ": " + reason + "\n");
}

void warnx(std::string_view what) {
  write_all(STDERR_FILENO, "bannerpeek: " + std::string(what) + "\n");
}

}  // namespace bannerpeek
