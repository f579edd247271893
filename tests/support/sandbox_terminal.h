// sandbox_terminal: steps 3 and 4, the pseudo-terminal that init leads a
// session on, and what a shell does with it: give it to a job, run a
// command on it, look at its modes.
#pragma once

#include <string>

#include <sys/types.h>
#include <termios.h>

namespace sandbox {

struct terminal {
  int master = -1, slave = -1;  // The program's standard input.
  // The session's controlling terminal: the same one, unless --other-ctty
  // makes it another, whose modes before the program are CTTY_MODES.
  int ctty_master = -1, ctty = -1;
  termios ctty_modes{};
};

// A new terminal, and a session that init leads with it (or, with
// OTHER_CTTY, with a second one) as controlling terminal.
terminal open_terminal(bool other_ctty);

// Gives the terminal to process group PGID, as a shell does for a job.
// SIGTTOU is blocked meanwhile, so that a process in the background may do
// it too; every call here may be made in a signal handler.
void give_terminal(int tty, pid_t pgid);

// Runs COMMAND with bash on the terminal, as a job of its own, and waits
// for it.
void run_on_terminal(const std::string& command, const terminal& t);

// Whether the terminal TTY is set as EXPECTED says. It may be called in a
// signal handler.
bool modes_are(int tty, const termios& expected);

// Whether the terminal is set as EXPECTED says, and another controlling
// terminal, if there is one, as it was before the program.
bool modes_kept(const terminal& t, const termios& expected);

}  // namespace sandbox
