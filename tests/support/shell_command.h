// shell_command: a command line run with sh for a test, and what it said.
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace test_commands {

struct command_result {
  int status;
  std::string output;  // Standard output and error together.
};

// Runs COMMAND_LINE with sh and waits for it: its exit status (-1 when a
// signal ended it) and all that it wrote.
inline command_result run(const std::string& command_line) {
  command_result result;
  // NOLINTNEXTLINE(cert-env33-c): running a shell is the point.
  std::FILE* pipe = ::popen(("exec 2>&1; " + command_line).c_str(), "r");
  if (pipe == nullptr)
    return {-1, "popen failed"};
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
    result.output.append(buf, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace test_commands
