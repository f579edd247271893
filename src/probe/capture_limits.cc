#include "probe/capture_limits.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {

capture_limits capture_limits::now() {
  rlimit size{};
  if (::getrlimit(RLIMIT_FSIZE, &size) != 0)
    size = {RLIM_INFINITY, RLIM_INFINITY};
  const auto within = [](rlim_t limit, off_t most) {
    return limit == RLIM_INFINITY || limit > static_cast<rlim_t>(most)
               ? most
               : static_cast<off_t>(limit);
  };
  const off_t kept = within(size.rlim_cur, capture_limit);
  return {kept, within(size.rlim_max, kept + 1)};
}

bool cut_capture(const scratch_file& capture, const capture_limits& limits) {
  struct stat st;
  if (::fstat(capture.fd(), &st) != 0 || st.st_size < limits.kept)
    return false;
  if (st.st_size == limits.kept)
    return limits.telnet == limits.kept;
  // Telnet and all it started are gone: nothing writes the file any more.
  if (::ftruncate(capture.fd(), limits.kept) != 0)
    warn("cannot cut " + capture.path());
  return true;
}

int capture_room(const scratch_file& capture, const capture_limits& limits) {
  struct stat st;
  // A byte beyond what is kept would meet the limit on the size of files.
  if (::fstat(capture.fd(), &st) != 0 || st.st_size >= limits.kept)
    return 0;
  if (::pwrite(capture.fd(), "", 1, st.st_size) == 1) {
    if (::ftruncate(capture.fd(), st.st_size) != 0)
      warn("cannot cut " + capture.path());
    return 0;
  }
  return errno;
}

}  // namespace bannerpeek
