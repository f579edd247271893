/*
 * Small helpers over stdio, file streams and timespec, which turn a failed step into the sandbox's
 * exit.
 */
#include "sandbox_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace sandbox {

[[noreturn]] void die(const std::string& what) {
  (void)std::fprintf(stderr, "sandbox: %s: %s\n", what.c_str(),
                     std::strerror(errno));
  std::exit(125);
}

void write_file(const char* path, std::string_view text) {
  std::ofstream file(path);
  file << text;
  // Text may sit in the buffer until here, so a refusal by the kernel shows only after the flush.
  file.flush();
  if (!file)
    die(std::string("cannot write ") + path);
}

double seconds_since(const timespec& start) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) +
         double(now.tv_nsec - start.tv_nsec) / 1e9;
}

long nanoseconds(const timespec& from, const timespec& to) {
  // From 1 s 900000000 ns to 3 s 100000000 ns: 2000000000 - 800000000 = 1200000000.
  return (to.tv_sec - from.tv_sec) * 1000000000L + (to.tv_nsec - from.tv_nsec);
}

}  // namespace sandbox
