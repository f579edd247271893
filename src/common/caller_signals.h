// caller_signals: the signals that would end a run, and the signal mask and
// ignored signals that its caller handed on.
//
// The signals that would end a run are every signal whose default action
// ends a process, less SIGKILL, which cannot be caught, less SIGPIPE, which
// costs a run its output and nothing else, and less those that report a
// fault of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS), whose handling would run on in a broken process.
//
// The run never changes what its caller gave: every command that it starts
// begins with the caller's mask, and with what the caller ignored still
// ignored, nothing else ignored (but SIGXFSZ for telnet, whose writes past
// the capture's cap must fail, not end it). Those two are all that a command
// inherits: execve(2) sets every caught signal back to its default action.
// So the run's processes block the signals that they wait for and take them
// in their waits, and each child sets the caller's mask back before it
// execs.
#pragma once

#include <csignal>

namespace bannerpeek {

// The signals that would end the run, the real-time ones included.
const sigset_t& ending_signals();

// Notes the caller's mask and ignored signals, before anything changes
// them: once, first thing.
void note_caller_signals();

// The signal mask that the caller gave the run.
const sigset_t& caller_mask();

// Whether the caller ignores SIGNO.
bool caller_ignores(int signo);

// Ends this process by SIGNO, with its default action and without a core
// image: a signal that ends a run is a way to stop, not a crash.
[[noreturn]] void end_by_signal(int signo);

}  // namespace bannerpeek
