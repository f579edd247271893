// sandbox_system: what every step of the sandbox does alike: fail at once,
// write a small file of the kernel's, and tell the time on the monotonic
// clock.
#pragma once

#include <string>
#include <string_view>

#include <time.h>

namespace sandbox {

// Says what failed and why (errno), and ends the sandbox with status 125.
[[noreturn]] void die(const std::string& what);

// Writes TEXT to PATH, whole, or dies.
void write_file(const char* path, std::string_view text);

// How long since START, and from FROM to TO.
double seconds_since(const timespec& start);
long nanoseconds(const timespec& from, const timespec& to);

}  // namespace sandbox
