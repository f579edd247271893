#include "keeper/keeper_main.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/children.h"
#include "common/unique_fd.h"
#include "common/warn.h"

namespace bannerpeek {
namespace {

// The wait status of a worker that never ran: exit status 1.
constexpr int no_worker_status = 1 << 8;

class keeper_loop {
 public:
  keeper_loop(const keeper_link& link, const keeper_plan& plan)
      : link_(link), plan_(plan) {}

  [[noreturn]] void serve();

 private:
  bool watch_signals();
  pid_t start_worker(scratch_files& files);
  [[noreturn]] void watch();
  void hand_on(int signo) const;
  [[noreturn]] void after_worker(int status);
  [[noreturn]] void after_driver();
  [[noreturn]] void refuse() const;
  void restore_terminal() const;

  const keeper_link& link_;
  const keeper_plan& plan_;
  unique_fd signals_;
  pid_t worker_ = -1;  // Uncollected, its id the worker's, until it ends.
};

void keeper_loop::serve() {
  // Out of the job's process group, where it can be named: what is sent to
  // the job misses the keeper.
  if (plan_.job > 0)
    (void)::setpgid(0, 0);  // The driver does it too: whichever is first.
  // Every signal waits: nothing that is meant for the run, or typed at the
  // terminal, may end the keeper before it has cleaned up.
  sigset_t all;
  sigfillset(&all);
  (void)::sigprocmask(SIG_SETMASK, &all, nullptr);  // Cannot fail.
  become_subreaper();
  if (!watch_signals())
    refuse();
  // Where they cannot be made, the names may be another's: nothing is
  // unlinked.
  std::optional<scratch_files> files = scratch_files::create(plan_.names);
  if (!files)
    refuse();
  worker_ = start_worker(*files);
  if (worker_ < 0) {
    warn("cannot fork");
    plan_.names.unlink_both();
    refuse();
  }
  watch();
}

// The worker's end, and every signal to be handed on, come as reads of a
// signalfd(2), beside the link in one poll(2).
bool keeper_loop::watch_signals() {
  sigset_t watched = ending_signals();
  sigaddset(&watched, SIGCHLD);
  signals_.reset(::signalfd(-1, &watched, SFD_CLOEXEC));
  if (!signals_)
    warn("cannot watch signals");
  return static_cast<bool>(signals_);
}

pid_t keeper_loop::start_worker(scratch_files& files) {
  const pid_t keeper = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The keeper's: the driver must see the link close with the keeper.
    signals_.reset();
    (void)::close(link_.fd());  // Its own copy: closing it cannot fail.
    if (plan_.job > 0)
      (void)::setpgid(0, plan_.job);  // The keeper does it too.
    // It dies with the keeper, which can no longer stand behind it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper)
      ::_exit(1);
    ::_exit(plan_.work(files));
  }
  if (pid > 0 && plan_.job > 0)
    (void)::setpgid(pid, plan_.job);  // The worker does it too.
  return pid;
}

void keeper_loop::watch() {
  for (;;) {
    pollfd watched[] = {{signals_.get(), POLLIN, 0}, {link_.fd(), POLLIN, 0}};
    // Every signal is blocked: nothing can break the poll.
    (void)::poll(watched, 2, -1);
    signalfd_siginfo info{};
    if ((watched[0].revents & POLLIN) != 0 &&
        ::read(signals_.get(), &info, sizeof info) ==
            static_cast<ssize_t>(sizeof info)) {
      int status = 0;
      if (info.ssi_signo != SIGCHLD)
        hand_on(static_cast<int>(info.ssi_signo));
      else if (::waitpid(worker_, &status, WNOHANG) == worker_)
        after_worker(status);
    }
    // The driver sends nothing: whatever comes on its end is its end.
    if (watched[1].revents != 0)
      after_driver();
  }
}

void keeper_loop::hand_on(int signo) const {
  sigval value{};
  value.sival_int = signo;
  // The worker is uncollected: the id is its own.
  (void)::sigqueue(worker_, forwarded_signal(), value);
}

void keeper_loop::after_worker(int status) {
  if (!end_children(-1))
    warn_children_left();
  restore_terminal();
  plan_.names.unlink_both();
  (void)link_.send_status(status);  // A driver that is gone needs no word.
  ::_exit(0);
}

void keeper_loop::after_driver() {
  (void)::kill(worker_, SIGKILL);  // Uncollected: the id is its own.
  // Killed, the worker can collect no child of its own any more, so the
  // ids that it lists are its children's: telnet is killed at once, not
  // once the worker is gone, and can set the terminal no more. (One that a
  // wait under way collects just as the list is read leaves an id that
  // could pass to another process only once every other id had been given
  // out since.)
  for (pid_t pid : list_children(worker_).value_or(std::vector<pid_t>{}))
    (void)::kill(pid, SIGKILL);  // Gone already: nothing to kill.
  restore_terminal();
  while (::waitpid(worker_, nullptr, 0) < 0 && errno == EINTR) {}
  if (!end_children(-1))
    warn_children_left();
  restore_terminal();
  plan_.names.unlink_both();
  ::_exit(0);
}

// Nothing of the run is started: the driver learns that it failed.
void keeper_loop::refuse() const {
  (void)link_.send_status(no_worker_status);  // Gone or told, it ends.
  ::_exit(0);
}

void keeper_loop::restore_terminal() const {
  if (plan_.terminal)
    plan_.terminal->restore(plan_.job);
}

}  // namespace

void keeper_main(const keeper_link& link, const keeper_plan& plan) {
  keeper_loop(link, plan).serve();
}

}  // namespace bannerpeek
