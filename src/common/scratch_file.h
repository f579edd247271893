// scratch_file: a private file that lives for one run.
//
// Its name is chosen first, at random, so that no other user can foresee
// it; the file is then made new under that name, failing should any file
// or link have it already, readable and writable by its owner alone, and it
// is removed when its owner lets go of it. The descriptor is close-on-exec:
// the outside commands reach the file by its path only.
#pragma once

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace bannerpeek {

class scratch_file {
 public:
  // "DIR/bannerpeek.XXXXXX", each X a letter or digit at random; nothing
  // (and a message) when no randomness can be had.
  static std::optional<std::string> choose_name(const std::string& dir);

  // Makes PATH new; on failure says why and returns nothing.
  static std::optional<scratch_file> create(const std::string& path);

  scratch_file(scratch_file&& other) noexcept;
  scratch_file& operator=(scratch_file&&) = delete;
  ~scratch_file() { remove(); }

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // Unlinks the file, keeping it open, and with it its storage, until
  // remove(); later calls do nothing.
  void unlink();

  // Unlinks the file and closes it; later calls do nothing.
  void remove();

  // Closes this process's descriptor and unlinks nothing: for a process
  // that has left the file to another (a child that has it too).
  void leave();

 private:
  scratch_file(std::string path, unique_fd fd)
      : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  unique_fd fd_;
  bool linked_ = true;
};

}  // namespace bannerpeek
