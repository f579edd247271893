// scratch_file: a private file that lives for one run.
//
// It is made new, with mkstemp(3), under a name no other user can foresee
// and that no existing file or link has, readable and writable by its owner
// alone, and it is removed when its owner lets go of it. The descriptor is
// close-on-exec: the outside commands reach the file by its path only.
#pragma once

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace bannerpeek {

class scratch_file {
 public:
  // Creates "DIR/bannerpeek.XXXXXX"; on failure says why and returns nothing.
  static std::optional<scratch_file> create(const std::string& dir);

  scratch_file(scratch_file&& other) noexcept;
  scratch_file& operator=(scratch_file&&) = delete;
  ~scratch_file() { remove(); }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Unlinks the file; later calls do nothing.
  void remove();

 private:
  scratch_file(std::string path, unique_fd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  unique_fd fd_;
  bool linked_ = true;
};

}  // namespace bannerpeek
