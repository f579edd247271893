/*
 * Turns a status from waitpid into a shell's exit code or a phrase.
 */
#include "shell/exit_status.h"

#include <sys/wait.h>

namespace bannerpeek {

int exit_status(int wait_status) {
  if (WIFEXITED(wait_status))
    return WEXITSTATUS(wait_status);
  // Signal 9 gives 137.
  if (WIFSIGNALED(wait_status))
    return 128 + WTERMSIG(wait_status);
  // Neither exited nor killed, such as a stopped process.
  return 1;
}

std::string how_it_ended(int wait_status) {
  if (WIFSIGNALED(wait_status))
    return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  return "exited with status " + std::to_string(exit_status(wait_status));
}

}  // namespace bannerpeek
