#include "worker/interruptions.h"

#include <cerrno>
#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/run_signals.h"
#include "common/unique_fd.h"
#include "common/write_all.h"

namespace bannerpeek {
namespace {

pid_t keeper = 0;
// The signal of the first interruption, and how many have come.
volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t interruptions_so_far = 0;
// The descriptor that a write is under way to, or -1.
volatile std::sig_atomic_t writing_to = -1;
int null_fd = -1;
int forwarded_fd = -1;    // A signalfd(2) of the forwarded signal, for poll(2).
sigset_t forwarded_only;  // The forwarded signal.
sigset_t waited;          // It, and SIGCHLD.

// Notes INFO when it is an interruption that the keeper handed on; says
// whether it was. Every call here may be made in a signal handler.
bool note(const siginfo_t& info) {
  if (info.si_signo != forwarded_signal() || info.si_code != SI_QUEUE ||
      info.si_pid != keeper)
    return false;
  if (first_signal == 0)
    first_signal = info.si_value.sival_int;
  interruptions_so_far = interruptions_so_far + 1;
  return true;
}

extern "C" void on_forwarded(int /*signo*/, siginfo_t* info, void* /*ctx*/) {
  const int saved = errno;
  // The write that an interruption broke has ended with EINTR; one that was
  // about to begin, or any after it, must not block in its place.
  if (note(*info) && writing_to >= 0)
    (void)::dup2(null_fd, writing_to);  // Valid descriptors: it cannot fail.
  errno = saved;
}

// Takes the interruptions that wait, blocked.
void take_pending() {
  const timespec none = {0, 0};
  siginfo_t info;
  while (::sigtimedwait(&forwarded_only, &info, &none) > 0)
    note(info);
}

timespec now() {
  timespec t{};
  // Valid arguments: it cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

timespec in_seconds(unsigned seconds) {
  timespec t = now();
  t.tv_sec += seconds;
  return t;
}

// What is left from now to DEADLINE, or nothing once it has passed.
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

bool stop_writing() { return interruptions_so_far > 0; }

}  // namespace

void take_interruptions_from(pid_t keeper_pid) {
  keeper = keeper_pid;
  sigemptyset(&forwarded_only);
  sigaddset(&forwarded_only, forwarded_signal());
  waited = forwarded_only;
  sigaddset(&waited, SIGCHLD);
  // What the caller blocked, what would end the run (it comes forwarded),
  // SIGPIPE (a write fails instead) and what the worker waits for.
  sigset_t mask = caller_mask();
  for (int signo = 1; signo < NSIG; ++signo) {
    if (sigismember(&ending_signals(), signo) == 1 ||
        sigismember(&waited, signo) == 1 || signo == SIGPIPE)
      sigaddset(&mask, signo);
  }
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_SETMASK, &mask, nullptr);
  null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  forwarded_fd = ::signalfd(-1, &forwarded_only, SFD_CLOEXEC | SFD_NONBLOCK);
}

int interrupting_signal() {
  if (first_signal == 0)
    take_pending();
  return first_signal;
}

interruption_count interruptions() {
  take_pending();
  return {interruptions_so_far};
}

void pause_unless_interrupted(unsigned seconds) {
  pause_unless_interrupted(seconds, [] {});
}

void pause_unless_interrupted(unsigned seconds,
                              const std::function<void()>& first) {
  const timespec deadline = in_seconds(seconds);
  first();
  timespec left{};
  // sigtimedwait, not ppoll: a poll's timeout may run late by a thousandth
  // of its length, 3 ms of the probe window and 5 of the pause.
  while (interrupting_signal() == 0 && time_left(deadline, left)) {
    siginfo_t info;
    if (::sigtimedwait(&forwarded_only, &info, &left) > 0)
      note(info);
  }
}

void pause_unless_interrupted(unsigned seconds, const readable_watch& watch) {
  const timespec deadline = in_seconds(seconds);
  // A timer of its own, not poll's timeout, which may run late by a
  // thousandth of its length: a timer by far less.
  const unique_fd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
  itimerspec at{};
  at.it_value = deadline;
  if (watch.fd < 0 || !timer ||
      ::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
    pause_unless_interrupted(seconds);
    return;
  }
  while (interrupting_signal() == 0) {
    // Without a signalfd of its own, it looks for interruptions every 20 ms.
    pollfd watched[] = {{timer.get(), POLLIN, 0},
                        {watch.fd, POLLIN, 0},
                        {forwarded_fd, POLLIN, 0}};
    if (::poll(watched, 3, forwarded_fd < 0 ? 20 : -1) < 0 && errno != EINTR)
      return;  // Valid descriptors: it cannot fail but for its memory.
    if (watched[0].revents != 0)
      return;
    if ((watched[1].revents & POLLIN) != 0)
      watch.on_readable();
  }
}

namespace {

// Whether a line that began when SEEN had come is to be cut short: by a
// further interruption, or as the clean-up is.
bool cut_short(interruption_count seen) {
  return interruptions().count > seen.count || clean_up_cut_short();
}

}  // namespace

std::optional<int> wait_for_child(pid_t pid, interruption_count seen) {
  const bool bounded = seen.count > 0;
  const timespec deadline = in_seconds(clean_up_seconds);
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid)
      return status;
    if (ended < 0 && errno != EINTR)
      return std::nullopt;  // Not a child of this process's: none to wait for.
    if (cut_short(seen))
      return std::nullopt;
    timespec left{};
    if (bounded && !time_left(deadline, left))
      return std::nullopt;
    siginfo_t info;
    // The end of a child, an interruption, or the clean-up's time.
    if (::sigtimedwait(&waited, &info, bounded ? &left : nullptr) > 0)
      note(info);
  }
}

bool wait_readable(int fd, interruption_count seen) {
  for (;;) {
    if (interruptions().count > seen.count)
      return false;
    // poll(2) passes over a negative descriptor: without a signalfd of its
    // own, the wait looks for interruptions every 20 ms instead.
    pollfd watched[] = {{fd, POLLIN, 0}, {forwarded_fd, POLLIN, 0}};
    const int ready = ::poll(watched, 2, forwarded_fd < 0 ? 20 : -1);
    if (ready < 0 && errno != EINTR && errno != EAGAIN)
      return true;  // Let the read that follows say what is wrong.
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
      return true;
  }
}

interruptible_writes::interruptible_writes() {
  struct sigaction action = {};
  action.sa_sigaction = on_forwarded;
  // No SA_RESTART: a write that an interruption breaks stays broken.
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  // Valid arguments: neither can fail.
  (void)::sigaction(forwarded_signal(), &action, nullptr);
  (void)::sigprocmask(SIG_UNBLOCK, &forwarded_only, nullptr);
}

interruptible_writes::~interruptible_writes() {
  // Valid arguments: neither can fail. Back to what the caller gave, for
  // the commands to come.
  (void)::sigprocmask(SIG_BLOCK, &forwarded_only, nullptr);
  (void)std::signal(forwarded_signal(),
                    caller_ignores(forwarded_signal()) ? SIG_IGN : SIG_DFL);
}

// A member though it uses none: see the header.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool interruptible_writes::write(int fd, std::string_view text) const {
  writing_to = fd;
  // An interruption that came before WRITING_TO was set sent nothing to
  // /dev/null: it is seen here instead.
  const bool written = !stop_writing() && write_all(fd, text, stop_writing);
  writing_to = -1;
  if (!written && stop_writing())
    errno = EINTR;
  return written;
}

}  // namespace bannerpeek
