// terminal_state: how the terminal on standard input was set when the run
// began, kept to be put back.
//
// telnet changes both the terminal's modes and the file status flags of its
// open file description, which the run shares with its caller and the
// commands after it, and a killed telnet cannot change them back: some
// clients leave the terminal raw (no echo, no Ctrl-C), and most leave it
// non-blocking, so that the next program to read it fails with "Resource
// temporarily unavailable". Putting both back as soon as telnet is gone
// keeps the terminal as it was found.
#pragma once

#include <optional>

#include <sys/types.h>
#include <termios.h>

namespace bannerpeek {

// Whether this process's group is in the foreground of the terminal on
// standard input.
bool in_foreground();

class terminal_state {
 public:
  // The current state of standard input, if it is a terminal.
  static std::optional<terminal_state> save();

  // Puts it back at once; the modes only while JOB, the run's process
  // group, is in the foreground of the terminal, and the caller is still
  // there: once the caller has taken the terminal back, or gone, the modes
  // are another's.
  void restore(pid_t job) const;

 private:
  terminal_state(const termios& modes, int flags)
      : modes_(modes), flags_(flags) {}

  termios modes_;
  int flags_;
};

}  // namespace bannerpeek
