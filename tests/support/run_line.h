// run_line: runs one command line as a run's command lines run, to its end,
// for the tests of the steps and of the shell.
#pragma once

#include <cerrno>
#include <string>

#include <sys/wait.h>

#include "shell/environment.h"
#include "shell/run_shell.h"

namespace test_support {

// Runs COMMAND_LINE as spawn_shell does, in this process's group and with
// the channel as this process has it, and returns its wait status; 127 for
// a shell that cannot be started or waited for.
inline int run_line(const std::string& command_line) {
  const pid_t pid =
      bannerpeek::spawn_shell(command_line, -1, bannerpeek::channel_entries());
  if (pid < 0)
    return bannerpeek::cannot_run_status;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return bannerpeek::cannot_run_status;
  }
  return status;
}

}  // namespace test_support
