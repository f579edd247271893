#include "common/terminal_modes.h"

#include <unistd.h>

namespace bannerpeek {

std::optional<terminal_modes> terminal_modes::save() {
  termios modes;
  if (::tcgetattr(STDIN_FILENO, &modes) != 0)
    return std::nullopt;
  return terminal_modes(modes);
}

void terminal_modes::restore() const {
  // A terminal that has hung up cannot be set, and needs no setting.
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &modes_);
}

}  // namespace bannerpeek
