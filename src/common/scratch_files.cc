#include "common/scratch_files.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {

std::optional<scratch_names> scratch_names::choose(const std::string& dir) {
  std::optional<std::string> capture = scratch_file::choose_name(dir);
  std::optional<std::string> pid_file = scratch_file::choose_name(dir);
  if (!capture || !pid_file)
    return std::nullopt;
  return scratch_names{std::move(*capture), std::move(*pid_file)};
}

void scratch_names::unlink_both() const {
  (void)::unlink(pid_file.c_str());
  (void)::unlink(capture.c_str());
}

std::optional<scratch_files> scratch_files::create(const scratch_names& names) {
  std::optional<scratch_file> capture = scratch_file::create(names.capture);
  if (!capture)
    return std::nullopt;
  std::optional<scratch_file> pid_file = scratch_file::create(names.pid_file);
  if (!pid_file)
    return std::nullopt;  // The capture file goes with *capture.
  return scratch_files{std::move(*capture), std::move(*pid_file)};
}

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

bool scratch_files::cut_capture(const capture_limits& limits) const {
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

int scratch_files::capture_room(const capture_limits& limits) const {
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
