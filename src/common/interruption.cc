#include "common/interruption.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "common/warn.h"

namespace bannerpeek {
namespace {

// Every signal but SIGPIPE whose default action ends the process and that a
// handler may survive; the real-time signals come on top.
constexpr int listed_signals[] = {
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
sigset_t original_mask;
// The caught signals that the caller did not block: those a pause takes.
sigset_t awaited;

extern "C" void note_signal(int signo) {
  if (caught == 0)
    caught = signo;
}

// Unlike SIG_IGN, a handler does not pass on to the commands' processes.
extern "C" void drop_signal(int /*signo*/) {}

timespec now() {
  timespec t{};
  // Valid arguments: it cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// What is left from NOW to DEADLINE, or nothing once it has passed.
bool time_left(const timespec& deadline, timespec& left) {
  const timespec t = now();
  left.tv_sec = deadline.tv_sec - t.tv_sec;
  left.tv_nsec = deadline.tv_nsec - t.tv_nsec;
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1'000'000'000;
    --left.tv_sec;
  }
  return left.tv_sec >= 0;
}

// Installs HANDLER for SIGNO unless SIGNO is ignored, and says whether it
// did; says why when it cannot.
bool catch_unless_ignored(int signo, void (*handler)(int)) {
  struct sigaction action = {};
  if (::sigaction(signo, nullptr, &action) != 0) {
    warn("cannot examine signal " + std::to_string(signo));
    return false;
  }
  if (action.sa_handler == SIG_IGN)
    return false;
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait or a write that a signal breaks stays broken.
  action.sa_flags = 0;
  if (::sigaction(signo, &action, nullptr) != 0) {
    warn(std::string("cannot catch ") + ::strsignal(signo));
    return false;
  }
  return true;
}

// The signals above but SIGPIPE.
const sigset_t& ending_signals() {
  static const sigset_t set = [] {
    sigset_t s;
    sigemptyset(&s);
    for (int signo : listed_signals)
      sigaddset(&s, signo);
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo)
      sigaddset(&s, signo);
    return s;
  }();
  return set;
}

}  // namespace

void catch_interruptions() {
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_BLOCK, &ending_signals(), &original_mask);
  sigemptyset(&awaited);
  for (int signo = 1; signo < NSIG; ++signo) {
    if (sigismember(&ending_signals(), signo) == 1 &&
        catch_unless_ignored(signo, note_signal) &&
        sigismember(&original_mask, signo) == 0)
      sigaddset(&awaited, signo);
  }
  (void)catch_unless_ignored(SIGPIPE, drop_signal);  // It says why not.
}

const sigset_t& original_signal_mask() { return original_mask; }

int interrupting_signal() {
  // A signal may arrive just as a wait ends for another reason, and stay
  // blocked: it counts all the same.
  if (caught == 0) {
    const timespec none = {0, 0};
    const int signo = ::sigtimedwait(&awaited, nullptr, &none);
    if (signo > 0)
      note_signal(signo);
  }
  return caught;
}

void pause_unless_interrupted(unsigned seconds) {
  timespec deadline = now();
  deadline.tv_sec += seconds;
  timespec left{};
  // sigtimedwait, not ppoll: a poll's timeout may run late by a thousandth
  // of its length, 3 ms of the probe window and 5 of the pause.
  while (caught == 0 && time_left(deadline, left)) {
    const int signo = ::sigtimedwait(&awaited, nullptr, &left);
    if (signo > 0)
      note_signal(signo);
  }
}

bool wait_readable(int fd) {
  pollfd watched = {fd, POLLIN, 0};
  while (caught == 0) {
    if (::ppoll(&watched, 1, nullptr, &original_mask) > 0)
      return true;
    if (errno != EINTR && errno != EAGAIN)
      return true;  // Let the read that follows say what is wrong.
  }
  return false;
}

interruptible::interruptible() {
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_SETMASK, &original_mask, &saved_);
}

interruptible::~interruptible() {
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void end_by_signal(int signo) {
  // Ctrl-\ is a way to stop, not a crash: no core file in the working
  // folder, nor a report to a crash collector.
  (void)::prctl(PR_SET_DUMPABLE, 0);  // Valid arguments: it cannot fail.
  (void)std::signal(signo, SIG_DFL);  // Valid arguments: it cannot fail.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signo);  // It ends the process, or _exit does.
  ::_exit(128 + signo);  // Not reached: the default action ends the process.
}

}  // namespace bannerpeek
