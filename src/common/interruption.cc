#include "common/interruption.h"

#include <csignal>

#include <unistd.h>

namespace bannerpeek {
namespace {

// Every signal but SIGPIPE whose default action ends the process and that a
// handler may survive; the real-time signals come on top.
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGALRM,   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signo) {
  if (caught == 0)
    caught = signo;
}

// Unlike SIG_IGN, a handler does not pass on to the commands' processes.
extern "C" void drop_signal(int /*signo*/) {}

}  // namespace

void catch_unless_ignored(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  if (::sigaction(signo, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
    return;
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep that a signal breaks should stay broken.
  action.sa_flags = 0;
  ::sigaction(signo, &action, nullptr);
}

void catch_ending_signals(void (*handler)(int)) {
  for (int signo : ending_signals)
    catch_unless_ignored(signo, handler);
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
    catch_unless_ignored(signo, handler);
}

void catch_interruptions() {
  catch_ending_signals(note_signal);
  catch_unless_ignored(SIGPIPE, drop_signal);
}

int interrupting_signal() { return caught; }

void pause_unless_interrupted(unsigned seconds) {
  while (seconds > 0 && caught == 0)
    seconds = ::sleep(seconds);
}

void end_by_signal(int signo) {
  (void)std::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signo);
  ::_exit(128 + signo);  // Not reached: the default action ends the process.
}

}  // namespace bannerpeek
