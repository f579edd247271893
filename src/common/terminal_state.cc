#include "common/terminal_state.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "common/blocked_signal.h"
#include "common/caller.h"

namespace bannerpeek {

bool in_foreground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

std::optional<terminal_state> terminal_state::save() {
  termios modes;
  if (::tcgetattr(STDIN_FILENO, &modes) != 0)
    return std::nullopt;
  int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0)
    return std::nullopt;
  return terminal_state(modes, flags);
}

void terminal_state::restore(pid_t job) const {
  // A terminal that has hung up cannot be set, and needs no setting.
  (void)::fcntl(STDIN_FILENO, F_SETFL, flags_);
  // In the background of its terminal (started so, or once its caller has
  // taken the terminal back), the modes are not the run's to set: another
  // program may be using them. SIGTTOU is blocked so that a caller that
  // takes the terminal just now cannot stop this process for setting it,
  // and so that a process outside the job may set them for it.
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if ((foreground >= 0 && foreground != job) || caller_gone())
    return;
  const blocked_signal ttou(SIGTTOU);
  // At once, not once output has drained: a terminal held by Ctrl-S never
  // drains, and what was written is already processed by the modes it met.
  while (::tcsetattr(STDIN_FILENO, TCSANOW, &modes_) != 0 && errno == EINTR) {}
}

}  // namespace bannerpeek
