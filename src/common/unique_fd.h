// unique_fd: sole ownership of a file descriptor, closed when dropped.
#pragma once

#include <utility>

#include <unistd.h>

namespace bannerpeek {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0)
      (void)::close(fd_);  // The descriptor is gone, whatever it says.
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace bannerpeek
