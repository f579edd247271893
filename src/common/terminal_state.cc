#include "common/terminal_state.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include "common/blocked_signal.h"

namespace bannerpeek {

std::optional<terminal_state> terminal_state::save() {
  termios modes;
  if (::tcgetattr(STDIN_FILENO, &modes) != 0)
    return std::nullopt;
  int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0)
    return std::nullopt;
  return terminal_state(modes, flags);
}

void terminal_state::restore() const {
  // A terminal that has hung up cannot be set, and needs no setting.
  ::fcntl(STDIN_FILENO, F_SETFL, flags_);
  // In the background of its terminal (started so, or once its caller has
  // taken the terminal back), the modes are not the run's to set: another
  // program may be using them. SIGTTOU is blocked so that a caller that
  // takes the terminal just now cannot stop this process for setting it.
  pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
  if (foreground >= 0 && foreground != ::getpgrp())
    return;
  const blocked_signal ttou(SIGTTOU);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
}

}  // namespace bannerpeek
