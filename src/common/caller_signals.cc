#include "common/caller_signals.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace bannerpeek {
namespace {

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

sigset_t mask_at_start;
sigset_t ignored_at_start;

// The ignored signals as the kernel lists them in /proc/self/status: one
// read, where asking for each signal's action would take sixty calls.
bool read_ignored(sigset_t& ignored) {
  const unique_fd status(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
  char buf[4096];
  const ssize_t n = status ? ::read(status.get(), buf, sizeof buf - 1) : -1;
  if (n <= 0)
    return false;
  buf[n] = '\0';
  const std::string_view text(buf, static_cast<size_t>(n));
  const size_t at = text.find("\nSigIgn:\t");
  if (at == std::string_view::npos)
    return false;
  const std::uint64_t bits = std::strtoull(
      buf + at + std::string_view("\nSigIgn:\t").size(), nullptr, 16);
  sigemptyset(&ignored);
  for (int signo = 1; signo < NSIG && signo <= 64; ++signo) {
    if ((bits >> (signo - 1) & 1) != 0)
      sigaddset(&ignored, signo);
  }
  return true;
}

// The same, asked of each signal, where /proc cannot be read.
void ask_ignored(sigset_t& ignored) {
  sigemptyset(&ignored);
  for (int signo = 1; signo < NSIG; ++signo) {
    struct sigaction action = {};
    if (::sigaction(signo, nullptr, &action) == 0 &&
        action.sa_handler == SIG_IGN)
      sigaddset(&ignored, signo);
  }
}

}  // namespace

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

void note_caller_signals() {
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_BLOCK, nullptr, &mask_at_start);
  if (!read_ignored(ignored_at_start))
    ask_ignored(ignored_at_start);
}

const sigset_t& caller_mask() { return mask_at_start; }

bool caller_ignores(int signo) {
  return sigismember(&ignored_at_start, signo) == 1;
}

void end_by_signal(int signo) {
  (void)::prctl(PR_SET_DUMPABLE, 0);  // Valid arguments: it cannot fail.
  (void)std::signal(signo, SIG_DFL);  // Valid arguments: it cannot fail.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signo);  // It ends the process, or _exit does.
  ::_exit(128 + signo);  // As the first process of a PID namespace.
}

}  // namespace bannerpeek
