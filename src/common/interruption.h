// Interruptions: any signal that would end the run ends it only once it has
// cleaned up after itself.
//
// That is every signal whose default action ends a process, less SIGKILL,
// which cannot be caught, and less those that report a fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), whose
// handling would run on in a broken process. SIGPIPE is caught and dropped,
// so that a reader that goes away costs the run its output and nothing else.
//
// The run keeps these signals blocked, and lets them through only inside its
// waits (sigtimedwait(2), or ppoll(2) with the caller's own mask) and its
// writes: a signal that
// arrives between a look at the note and the wait that follows stays pending
// and cuts that wait short, instead of slipping past it. The handlers only
// note the signal; the run looks at the note between its steps, ends what is
// running, skips what is left of its work, and ends by the same signal so
// that its caller learns that it was interrupted.
//
// A signal that the caller ignored (nohup, a background job of a script)
// stays ignored, and so it does for the commands that the run starts; a
// caught signal is back at its default action in them, as exec makes it.
// The commands start with the signal mask that the caller gave the run.
#pragma once

#include <csignal>

namespace bannerpeek {

// Saves the caller's signal mask, installs the run's handlers and blocks
// the signals that they catch.
void catch_interruptions();

// The signal mask that the caller gave the run, as catch_interruptions
// found it.
const sigset_t& original_signal_mask();

// The signal that interrupted the run, or 0; a signal that waits, blocked,
// counts too.
int interrupting_signal();
inline bool interrupted() { return interrupting_signal() != 0; }

// Sleeps SECONDS, or less when the run is interrupted.
void pause_unless_interrupted(unsigned seconds);

// Waits until FD has something to read, or its other side is gone (true),
// or the run is interrupted (false).
bool wait_readable(int fd);

// Lets the caught signals through for as long as it lives, so that a write
// that blocks can be interrupted.
class interruptible {
 public:
  interruptible();
  ~interruptible();
  interruptible(const interruptible&) = delete;
  interruptible& operator=(const interruptible&) = delete;

 private:
  sigset_t saved_;
};

// Restores SIGNO's default action and raises it, without a core image.
[[noreturn]] void end_by_signal(int signo);

}  // namespace bannerpeek
