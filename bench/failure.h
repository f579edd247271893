// failure: how the bench stops where it cannot go on. It throws, so that
// what the bench changed and made (the kernel's delay accounting, its
// folder in /tmp) is put back and removed on the way out, and main says
// why.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stops the bench: "WHAT: " and the text of the current errno.
[[noreturn]] inline void die(const std::string& what) {
  throw failure(what + ": " + std::strerror(errno));
}

}  // namespace bench
