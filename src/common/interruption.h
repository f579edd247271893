// Interruptions: any signal that would end the run ends it only once it has
// cleaned up after itself.
//
// That is every signal whose default action ends a process, less SIGKILL,
// which cannot be caught, and less those that report a fault of the program
// itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS), whose
// handling would run on in a broken process. The handlers only note the
// signal; the run looks at the note between its steps, skips what is left of
// its work, and ends by the same signal so that its caller learns that it
// was interrupted. SIGPIPE is caught and dropped, so that a reader that goes
// away costs the run its output and nothing else.
//
// A signal that the caller ignored (nohup, a background job of a script)
// stays ignored, and so it does for the commands that the run starts; a
// caught signal is back at its default action in them, as exec makes it.
#pragma once

namespace bannerpeek {

// Installs HANDLER for SIGNO unless SIGNO is ignored.
void catch_unless_ignored(int signo, void (*handler)(int));

// Installs HANDLER for every signal above but SIGPIPE, unless it is ignored.
void catch_ending_signals(void (*handler)(int));

// Installs the run's handlers. Waits that a signal interrupts end early.
void catch_interruptions();

// The signal that interrupted the run, or 0.
int interrupting_signal();
inline bool interrupted() { return interrupting_signal() != 0; }

// Sleeps SECONDS, or less when the run is interrupted.
void pause_unless_interrupted(unsigned seconds);

// Restores SIGNO's default action and raises it.
[[noreturn]] void end_by_signal(int signo);

}  // namespace bannerpeek
