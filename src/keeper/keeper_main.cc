#include "keeper/keeper_main.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller.h"
#include "common/caller_signals.h"
#include "common/children.h"
#include "common/process_end.h"
#include "common/run_signals.h"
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
  void watch_the_shell();
  pid_t start_worker(scratch_files& files);
  [[noreturn]] void watch();
  void queue_to_worker(int signo);
  void after_signal(const signalfd_siginfo& info);
  void after_child();
  void after_shell();
  int worker_stopped_by() const;
  void hang_up();
  void end_the_clean_up();
  [[noreturn]] void after_worker(int status);
  [[noreturn]] void after_driver();
  [[noreturn]] void refuse() const;
  void restore_terminal() const;

  const keeper_link& link_;
  const keeper_plan& plan_;
  unique_fd signals_;
  pid_t worker_ = -1;  // Uncollected, its id the worker's, until it ends.
  pid_t driver_pid_ = -1;
  // The ends of the driver, and of the caller, the session's leader and the
  // job's leader while they are to be watched.
  unique_fd driver_, leader_, job_leader_;
  int caller_ = -1;
  bool no_shell_ = false;  // One of those three has gone.
  int handed_on_ = 0;      // Interruptions handed on to the worker.
  bool clean_up_ended_ = false;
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
  watch_the_shell();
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
  // The worker's now: it frees them in its pause, and whatever end the
  // run takes, the keeper unlinks them by their names.
  files->leave();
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

// A stopped job is continued by its shell, or, once its group has lost every
// link to one (the shell has exited, the window is closed), by the kernel,
// with SIGHUP: the keeper, a parent in the same session, is such a link, so
// it watches for the shell's end itself. It watches the caller, the
// session's leader, and the job's leader, the process that the shell
// started (a wrapper such as bwrap, which exits at once on Ctrl-C): as it
// ends, the shell takes the terminal back. The ids are theirs: the driver's
// parent while it is checked, and a leader while the driver is in its
// session and its group.
void keeper_loop::watch_the_shell() {
  driver_pid_ = ::getppid();
  driver_ = end_of(driver_pid_);
  if (::getppid() != driver_pid_)
    driver_.reset();
  caller_ = plan_.caller_end;
  const pid_t leader = ::getsid(0);
  if (leader > 0 && leader != driver_pid_)
    leader_ = end_of(leader);
  if (plan_.job > 0 && plan_.job != driver_pid_)
    job_leader_ = end_of(plan_.job);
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
    pollfd watched[] = {{signals_.get(), POLLIN, 0},
                        {link_.fd(), POLLIN, 0},
                        {caller_, POLLIN, 0},
                        {leader_.get(), POLLIN, 0},
                        {job_leader_.get(), POLLIN, 0}};
    // Every signal is blocked: nothing can break the poll.
    (void)::poll(watched, 5, -1);
    // The shell's end first: an interruption that came with it is then the
    // clean-up of a run whose terminal is no longer its own.
    if (watched[2].revents != 0 || watched[3].revents != 0 ||
        watched[4].revents != 0)
      after_shell();
    signalfd_siginfo info{};
    if ((watched[0].revents & POLLIN) != 0 &&
        ::read(signals_.get(), &info, sizeof info) ==
            static_cast<ssize_t>(sizeof info))
      after_signal(info);
    // The driver sends nothing: whatever comes on its end is its end.
    if (watched[1].revents != 0)
      after_driver();
  }
}

void keeper_loop::after_signal(const signalfd_siginfo& info) {
  const int signo = static_cast<int>(info.ssi_signo);
  if (signo == SIGCHLD)
    after_child();
  else if (signo == caller_gone_signal() && info.ssi_code == SI_USER &&
           static_cast<pid_t>(info.ssi_pid) == driver_pid_)
    after_shell();  // The driver's word: its caller has gone.
  else
    queue_to_worker(signo);
}

void keeper_loop::queue_to_worker(int signo) {
  ++handed_on_;
  sigval value{};
  value.sival_int = signo;
  // The worker is uncollected: the id is its own.
  (void)::sigqueue(worker_, forwarded_signal(), value);
}

// The worker has ended, or stopped, or gone on.
void keeper_loop::after_child() {
  int status = 0;
  if (::waitpid(worker_, &status, WNOHANG) == worker_)
    after_worker(status);
  const int stopped_by = worker_stopped_by();
  // Stopped for the terminal in the clean-up of an interrupted run: the
  // shell has taken the terminal back. The driver notes its caller's end
  // as well, where the keeper cannot see it (a caller outside the run's
  // PID namespace).
  const bool terminal_taken =
      handed_on_ > 0 && (stopped_by == SIGTTOU || stopped_by == SIGTTIN);
  if (stopped_by != 0 && (no_shell_ || caller_gone() || terminal_taken))
    hang_up();
}

// The terminal is the shell's again: a clean-up under way ends at once,
// before its reset meets that terminal.
void keeper_loop::after_shell() {
  caller_ = -1;
  leader_.reset();
  job_leader_.reset();
  if (no_shell_)
    return;
  no_shell_ = true;
  note_caller_gone();
  if (handed_on_ > 0)
    end_the_clean_up();
  if (worker_stopped_by() != 0)
    hang_up();
}

// The signal that the worker stands stopped by, or 0.
int keeper_loop::worker_stopped_by() const {
  siginfo_t info{};
  if (::waitid(P_PID, worker_, &info, WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != worker_)
    return 0;
  return info.si_status;
}

// As the kernel does for a stopped process group that no shell can
// continue, but to the run's own processes alone: the driver takes SIGHUP
// as an interruption (or, interrupted already, the clean-up ends at once),
// and the worker, continued, ends what it started. What else of the job
// stands stopped gets the same from the kernel once the worker, its last
// link to a shell, has ended.
void keeper_loop::hang_up() {
  note_caller_gone();
  if (handed_on_ == 0)
    (void)signal_through(driver_, SIGHUP);  // A driver gone needs none.
  else
    end_the_clean_up();
  (void)signal_through(driver_, SIGCONT);
  (void)::kill(worker_, SIGCONT);  // Uncollected: the id is its own.
}

// As a further interruption does.
void keeper_loop::end_the_clean_up() {
  if (!clean_up_ended_)
    queue_to_worker(SIGHUP);
  clean_up_ended_ = true;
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
  // Killed, the worker collects no child any more, so the ids on its list
  // are still its children's: telnet is killed at once, not once the
  // worker is gone, and can set the terminal no more. A child that the
  // worker collected just before it died may still be listed; the kernel
  // gives its id to a new process only after every other id, so the kill
  // cannot reach another's process.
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
