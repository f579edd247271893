#include "common/interruption.h"

#include <csignal>
#include <initializer_list>

#include <unistd.h>

namespace bannerpeek {
namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signo) {
  if (caught == 0)
    caught = signo;
}

// Unlike SIG_IGN, a handler does not pass on to the commands' processes.
extern "C" void drop_signal(int) {}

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

void catch_interruptions() {
  for (int signo : {SIGINT, SIGTERM, SIGHUP})
    catch_unless_ignored(signo, note_signal);
  catch_unless_ignored(SIGPIPE, drop_signal);
}

int interrupting_signal() { return caught; }

void pause_unless_interrupted(unsigned seconds) {
  while (seconds > 0 && caught == 0)
    seconds = ::sleep(seconds);
}

void end_by_signal(int signo) {
  std::signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // Not reached: the default action ends the process.
}

}  // namespace bannerpeek
