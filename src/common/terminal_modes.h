// terminal_modes: the terminal settings of standard input, kept to be put
// back.
//
// telnet changes them, and some clients leave them raw when killed: no echo
// and no Ctrl-C for the rest of the run. Putting them back as soon as telnet
// is gone keeps the terminal usable until reset(1) does the rest.
#pragma once

#include <optional>

#include <termios.h>

namespace bannerpeek {

class terminal_modes {
 public:
  // The current settings of standard input, if it is a terminal.
  static std::optional<terminal_modes> save();

  // Puts them back, once pending output has been written.
  void restore() const;

 private:
  explicit terminal_modes(const termios& modes) : modes_(modes) {}

  termios modes_;
};

}  // namespace bannerpeek
