#include "common/interruption.h"

#include <csignal>

#include <unistd.h>

namespace bannerpeek {
namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void note_signal(int signo) {
  if (caught == 0)
    caught = signo;
}

constexpr int interrupting[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catch_interruptions() {
  struct sigaction action = {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep that a signal breaks should stay broken.
  for (int signo : interrupting)
    ::sigaction(signo, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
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
