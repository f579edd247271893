#include "driver/keeper_handle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/fixed_waits.h"
#include "common/run_signals.h"
#include "common/warn.h"
#include "driver/caller_watch.h"
#include "shell/exit_status.h"

namespace bannerpeek {
namespace {

// How long the keeper has to answer once the run is interrupted: the
// worker's clean-up, and some to spare; and after a further interruption,
// which cuts the clean-up short at once.
constexpr long first_grace_ms = (clean_up_seconds + 2) * 1000L;
constexpr long later_grace_ms = 1000;

long now_ms() {
  timespec t{};
  // Valid arguments: it cannot fail.
  (void)::clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1'000'000L;
}

}  // namespace

sigset_t awaited_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo = 1; signo < NSIG; ++signo) {
    const bool awaited = signo == SIGTSTP
                             ? job_can_be_continued()
                             : sigismember(&ending_signals(), signo) == 1;
    if (awaited && !caller_ignores(signo) &&
        sigismember(&caller_mask(), signo) == 0)
      sigaddset(&set, signo);
  }
  return set;
}

std::optional<keeper_handle> keeper_handle::start(const keeper_plan& plan) {
  std::optional<keeper_link> link = keeper_link::create();
  if (!link)
    return std::nullopt;
  const sigset_t awaited = awaited_signals();
  unique_fd signals(::signalfd(-1, &awaited, SFD_CLOEXEC));
  if (!signals) {
    warn("cannot watch signals");
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    signals.reset();  // The driver's to read.
    link->keep_keeper_end();
    keeper_main(*link, plan);
  }
  if (pid < 0) {
    warn("cannot fork");
    return std::nullopt;
  }
  // Out of the job before anything of the run exists; the keeper does it
  // too, whichever is first.
  if (plan.job > 0)
    (void)::setpgid(pid, pid);
  link->keep_driver_end();
  return keeper_handle(pid, std::move(*link), std::move(signals),
                       plan.terminal);
}

keeper_handle::keeper_handle(keeper_handle&& other) noexcept
    : pid_(other.pid_),
      link_(std::move(other.link_)),
      signals_(std::move(other.signals_)),
      terminal_(other.terminal_),
      first_signal_(other.first_signal_),
      signals_seen_(other.signals_seen_),
      collected_(std::exchange(other.collected_, true)),
      timed_out_(other.timed_out_),
      status_(other.status_) {}

keeper_handle::~keeper_handle() {
  if (collected_)
    return;
  (void)::kill(pid_, SIGKILL);  // Uncollected: the id is its own.
  collect();
}

std::optional<int> keeper_handle::wait_for_word() {
  std::optional<long> deadline;
  for (;;) {
    const int timeout =
        deadline ? static_cast<int>(std::max(0L, *deadline - now_ms())) : -1;
    pollfd watched[] = {{link_.fd(), POLLIN, 0}, {signals_.get(), POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    if (ready == 0) {
      (void)::kill(pid_, SIGKILL);  // Uncollected: the id is its own.
      collect();
      timed_out_ = true;
      return std::nullopt;
    }
    if ((watched[1].revents & POLLIN) != 0 && pass_signal_to_keeper()) {
      const long grace = signals_seen_ == 1 ? first_grace_ms : later_grace_ms;
      deadline =
          std::min(deadline.value_or(now_ms() + grace), now_ms() + grace);
    }
    if (watched[0].revents != 0) {
      const std::optional<int> status = link_.receive_status();
      collect();  // It ends once it has said its word.
      return status;
    }
  }
}

namespace {

// Whether a hangup from the kernel is the one that it sends a process group
// that has just lost its last link to a shell that could continue it, with
// a process of it stopped (the driver, say): as the worker, which the
// keeper links, ends. Then the driver's parent is of another session, or
// of its own group, and the terminal is still there; a terminal hung up
// fails every request.
bool hangup_of_an_orphaned_group() {
  const pid_t parent = ::getppid();
  termios modes{};
  return (::getsid(parent) != ::getsid(0) ||
          ::getpgid(parent) == ::getpgrp()) &&
         ::tcgetattr(STDIN_FILENO, &modes) == 0;
}

}  // namespace

bool keeper_handle::pass_signal_to_keeper() {
  signalfd_siginfo info{};
  if (::read(signals_.get(), &info, sizeof info) !=
      static_cast<ssize_t>(sizeof info))
    return false;
  const int signo = static_cast<int>(info.ssi_signo);
  if (from_callers_end(info)) {
    // The run goes on, but leaves the terminal alone: the keeper too.
    (void)::kill(pid_, caller_gone_signal());  // Uncollected: its own id.
    return false;
  }
  if (signo == SIGHUP && info.ssi_code == SI_KERNEL &&
      hangup_of_an_orphaned_group())
    return false;  // No interruption: the run's work has ended.
  if (signo == SIGTSTP) {
    stop_with_the_job();
    return false;
  }
  if (first_signal_ == 0)
    first_signal_ = signo;
  ++signals_seen_;
  (void)::kill(pid_, signo);  // Uncollected: the id is its own.
  return true;
}

// As programs that change the terminal's modes do: the modes go back to
// those that the run found before the job stops (telnet set its own, and a
// shell such as dash takes the terminal back in whatever modes it finds),
// and the driver stops by the same signal, until the job is continued.
void keeper_handle::stop_with_the_job() const {
  if (*terminal_)
    (*terminal_)->restore(::getpgrp());
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  (void)::raise(SIGTSTP);  // Waits, blocked, until the next call.
  // Valid arguments: neither can fail. It stops between the two.
  (void)::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  (void)::sigprocmask(SIG_BLOCK, &stop, nullptr);
}

void keeper_handle::collect() {
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {}
  collected_ = true;
}

std::string keeper_handle::why_lost() const {
  return timed_out_ ? "did not end in time" : how_it_ended(status_);
}

}  // namespace bannerpeek
