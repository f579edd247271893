#include "common/scratch_file.h"

#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {

std::optional<scratch_file> scratch_file::create(const std::string& dir) {
  const std::string name_template = dir + "/bannerpeek.XXXXXX";
  std::string path = name_template;
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    warn("cannot create " + name_template);
    return std::nullopt;
  }
  return scratch_file(std::move(path), unique_fd(fd));
}

scratch_file::scratch_file(scratch_file&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::move(other.fd_)),
      linked_(std::exchange(other.linked_, false)) {}

void scratch_file::remove() {
  if (!std::exchange(linked_, false))
    return;
  if (::unlink(path_.c_str()) != 0)
    warn("cannot remove " + path_);
}

}  // namespace bannerpeek
