#include "sandbox_hold.h"

#include "sandbox_processes.h"

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {
namespace {

constexpr int program_options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEEXEC |
                                PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL;

// A descriptor for process PID, or -1. By the system call: glibc 2.36
// declares the pidfd wrappers for C only.
int pidfd_of(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool is_fork(long nr) {
  return nr == SYS_clone || nr == SYS_clone3 || nr == SYS_fork ||
         nr == SYS_vfork;
}

int event_of(int status) { return status >> 16; }

// The signal to pass on to a tracee stopped with STATUS: none for a stop
// of ptrace's own.
int signal_to_pass(int status) {
  const int signo = WSTOPSIG(status);
  if (signo == (SIGTRAP | 0x80) || event_of(status) != 0)
    return 0;
  return signo == SIGTRAP ? 0 : signo;
}

class follower {
 public:
  follower(pid_t program, const hold_point& hold)
      : program_(program), hold_(hold) {}

  // One stop of a tracee: true once the process to hold is held.
  bool on_stop(pid_t pid, int status);
  // The process held, once on_stop has said so of PID's stop.
  pid_t held(pid_t pid) const { return holds_driver() ? program_ : pid; }
  bool holds_driver() const { return hold_.who == hold_point::process::driver; }
  bool holds_worker() const { return hold_.who == hold_point::process::worker; }
  // The process that is followed call by call, once there is one.
  pid_t followed() const { return followed_; }

  // Follows KEEPER from now on, as seized; know_worker names its worker.
  void follow_keeper(pid_t keeper) { keeper_ = followed_ = keeper; }
  void know_worker(pid_t worker) { worker_ = worker; }

 private:
  bool on_program_stop(int status);
  bool known(pid_t pid);
  bool on_keeper_stop(int status);
  bool on_call_stop(int status);
  bool at_hold_point(const __ptrace_syscall_info& info);
  bool at_entry(long nr);
  bool at_exit(long rval);
  // With fails_with: makes the call at whose entry the process is held
  // fail, and says whether it could.
  bool skip_the_call();
  void fail_the_call();

  pid_t program_;
  hold_point hold_;
  pid_t keeper_ = 0;
  pid_t worker_ = 0;
  pid_t followed_ = 0;
  int forks_ = 0;
  int sends_ = 0;
  long last_call_ = -1;  // The call whose return comes next.
  bool reaped_ = false;
  bool failing_ = false;  // The call at whose return it fails comes next.
  // Children whose first stop came before their parent's fork event
  // named them: each waits, stopped, until it is known.
  std::map<pid_t, int> early_;
};

bool follower::on_stop(pid_t pid, int status) {
  if (pid == program_)
    return on_program_stop(status);
  if (pid == keeper_ && holds_driver()) {
    // Its first stop: it goes free, and the driver stays held.
    (void)::ptrace(PTRACE_DETACH, keeper_, nullptr, nullptr);
    return true;
  }
  if (pid == keeper_ && !holds_worker())
    return on_call_stop(status);
  if (pid == keeper_)
    return on_keeper_stop(status);
  if (pid == worker_)
    return on_call_stop(status);
  early_[pid] = status;
  return false;
}

// Once a fork event has named PID: its first stop, should it have come
// before.
bool follower::known(pid_t pid) {
  const auto early = early_.find(pid);
  if (early == early_.end())
    return false;
  const int status = early->second;
  early_.erase(early);
  return on_stop(pid, status);
}

// The program's only fork is its keeper's: it goes free once that is made,
// or is held there.
bool follower::on_program_stop(int status) {
  if (event_of(status) == PTRACE_EVENT_FORK) {
    unsigned long child = 0;
    (void)::ptrace(PTRACE_GETEVENTMSG, program_, nullptr, &child);
    keeper_ = static_cast<pid_t>(child);
    followed_ = holds_worker() || holds_driver() ? 0 : keeper_;
    if (!holds_driver())
      (void)::ptrace(PTRACE_DETACH, program_, nullptr, nullptr);
    return known(keeper_);
  }
  (void)::ptrace(PTRACE_CONT, program_, nullptr, signal_to_pass(status));
  return false;
}

// With a worker to hold, the keeper is followed to its fork of the worker,
// and then goes free.
bool follower::on_keeper_stop(int status) {
  if (event_of(status) == PTRACE_EVENT_FORK) {
    unsigned long child = 0;
    (void)::ptrace(PTRACE_GETEVENTMSG, keeper_, nullptr, &child);
    followed_ = worker_ = static_cast<pid_t>(child);
    (void)::ptrace(PTRACE_DETACH, keeper_, nullptr, nullptr);
    return known(worker_);
  }
  (void)::ptrace(PTRACE_SETOPTIONS, keeper_, nullptr,
                 PTRACE_O_TRACEFORK | PTRACE_O_TRACESYSGOOD);
  (void)::ptrace(PTRACE_CONT, keeper_, nullptr, signal_to_pass(status));
  return false;
}

// The process to hold, followed call by call; none of its children is.
bool follower::on_call_stop(int status) {
  if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
    __ptrace_syscall_info info = {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, followed_, sizeof info, &info) <= 0)
      info.op = PTRACE_SYSCALL_INFO_NONE;
    if (failing_ && info.op == PTRACE_SYSCALL_INFO_EXIT) {
      fail_the_call();
      return true;
    }
    if (at_hold_point(info) && !(hold_.fails_with != 0 && skip_the_call()))
      return true;
  }
  (void)::ptrace(PTRACE_SETOPTIONS, followed_, nullptr, PTRACE_O_TRACESYSGOOD);
  (void)::ptrace(PTRACE_SYSCALL, followed_, nullptr, signal_to_pass(status));
  return false;
}

#if defined(__x86_64__)
// The call whose entry the process is stopped at is not made: its number
// becomes one that no call has; at its return, it fails.
bool follower::skip_the_call() {
  const auto nr =
      offsetof(struct user, regs) + offsetof(struct user_regs_struct, orig_rax);
  failing_ = ::ptrace(PTRACE_POKEUSER, followed_, nr, -1L) == 0;
  return failing_;
}

void follower::fail_the_call() {
  const auto result =
      offsetof(struct user, regs) + offsetof(struct user_regs_struct, rax);
  (void)::ptrace(PTRACE_POKEUSER, followed_, result,
                 -static_cast<long>(hold_.fails_with));
  failing_ = false;
}
#else
bool follower::skip_the_call() { return false; }
void follower::fail_the_call() {}
#endif

bool follower::at_hold_point(const __ptrace_syscall_info& info) {
  if (info.op == PTRACE_SYSCALL_INFO_ENTRY)
    return at_entry(static_cast<long>(info.entry.nr));
  return info.op == PTRACE_SYSCALL_INFO_EXIT && at_exit(info.exit.rval);
}

bool follower::at_entry(long nr) {
  using event = hold_point::event;
  if (is_fork(nr))
    ++forks_;
  if ((hold_.at == event::clone && is_fork(nr) && forks_ == hold_.count) ||
      (hold_.at == event::sent && sends_ == hold_.count) ||
      (hold_.at == event::reaped && reaped_) ||
      (hold_.at == event::killing && reaped_ && nr == SYS_kill) ||
      (hold_.at == event::queue && nr == SYS_rt_sigqueueinfo))
    return true;
  sends_ += nr == SYS_sendto ? 1 : 0;  // send(2) is sendto(2) underneath.
  last_call_ = nr;
  return false;
}

bool follower::at_exit(long rval) {
  if (is_fork(last_call_) && worker_ == 0 && !holds_worker())
    worker_ = static_cast<pid_t>(rval);  // The keeper's one fork.
  if (last_call_ == SYS_wait4 && worker_ > 0 && rval == worker_)
    reaped_ = true;
  return hold_.at == hold_point::event::spawned && is_fork(last_call_) &&
         forks_ == hold_.count;
}

// The worker seized, THEN called, and the worker followed to its exit.
std::optional<pid_t> hold_at_exit(pid_t worker,
                                  const std::function<void()>& then) {
  if (worker <= 0 || ::ptrace(PTRACE_SEIZE, worker, nullptr,
                              PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
    return std::nullopt;
  then();
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(worker, &status, __WALL);
    if (pid < 0 && errno == EINTR)
      continue;
    if (pid < 0 || !WIFSTOPPED(status))
      return std::nullopt;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8)))
      return worker;
    // A signal on its way goes on to it; any other stop goes on as it was.
    const int signo = status >> 16 == 0 ? WSTOPSIG(status) : 0;
    (void)::ptrace(PTRACE_CONT, worker, nullptr, signo);
  }
}

// The event that WHAT names, where HOLD's process has it.
std::optional<hold_point::event> event_named(const std::string& what,
                                             const hold_point& hold) {
  using event = hold_point::event;
  using process = hold_point::process;
  struct named {
    const char* name;
    event at;
    process of;
  };
  static constexpr named events[] = {
      {"reaped", event::reaped, process::keeper},
      {"killing", event::killing, process::keeper},
      {"sent", event::sent, process::keeper},
      {"queue", event::queue, process::keeper},
      {"spawned", event::spawned, process::worker},
      {"exit", event::exit, process::worker},
      {"forked", event::forked, process::driver},
  };
  if (what == "clone" && hold.who != process::driver)
    return event::clone;
  for (const named& e : events) {
    if (what == e.name && hold.who == e.of &&
        (e.at != event::exit || hold.late) &&
        (e.at != event::forked || !hold.late))
      return e.at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<hold_point> hold_point::parse(const std::string& text) {
  hold_point hold;
  std::string point = text;
  if (point.rfind("late:", 0) == 0) {
    hold.late = true;
    point.erase(0, 5);
  }
  const size_t at = point.find('@');
  const std::string who = point.substr(0, at);
  static const std::map<std::string, hold_point::process> processes = {
      {"driver", hold_point::process::driver},
      {"keeper", hold_point::process::keeper},
      {"worker", hold_point::process::worker}};
  const auto process = processes.find(who);
  if (at == std::string::npos || process == processes.end())
    return std::nullopt;
  hold.who = process->second;
  std::string what = point.substr(at + 1);
  if (const size_t colon = what.find(':'); colon != std::string::npos) {
    hold.count = std::stoi(what.substr(colon + 1));
    what.erase(colon);
  }
  const std::optional<hold_point::event> named = event_named(what, hold);
  if (!named)
    return std::nullopt;
  hold.at = *named;
  return hold;
}

void wait_to_be_followed(int go) {
  char byte;
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {}
  ::close(go);
}

hold_result hold(pid_t program, const hold_point& hold, int go) {
  hold_result result;
  if (::ptrace(PTRACE_SEIZE, program, nullptr, program_options) != 0)
    return result;
  [[maybe_unused]] ssize_t n = ::write(go, "", 1);  // Read, or gone.
  ::close(go);
  follower f(program, hold);
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0 && errno == EINTR)
      continue;
    if (pid < 0 || (pid == f.followed() && !WIFSTOPPED(status)))
      return result;
    if (pid == program && !WIFSTOPPED(status)) {
      result.program_ended = status;
      return result;
    }
    if (WIFSTOPPED(status) && f.on_stop(pid, status)) {
      result.held = f.held(pid);
      return result;
    }
  }
}

std::optional<pid_t> hold_from_now(const run_ids& run, const hold_point& hold,
                                   const std::function<void()>& then) {
  if (hold.at == hold_point::event::exit)
    return hold_at_exit(run.worker, then);
  if (run.keeper <= 0 ||
      ::ptrace(PTRACE_SEIZE, run.keeper, nullptr,
               PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return std::nullopt;
  // Stopped first, so that none of its calls after THEN goes unseen.
  int status = 0;
  if (::ptrace(PTRACE_INTERRUPT, run.keeper, nullptr, nullptr) != 0 ||
      ::waitpid(run.keeper, &status, __WALL) != run.keeper ||
      ::ptrace(PTRACE_SYSCALL, run.keeper, nullptr, 0) != 0)
    return std::nullopt;
  follower f(0, hold);
  f.follow_keeper(run.keeper);
  f.know_worker(run.worker);
  then();
  for (;;) {
    const pid_t pid = ::waitpid(run.keeper, &status, __WALL);
    if (pid < 0 && errno == EINTR)
      continue;
    if (pid < 0 || !WIFSTOPPED(status))
      return std::nullopt;
    if (f.on_stop(pid, status))
      return pid;
  }
}

void release(pid_t held) {
  (void)::ptrace(PTRACE_DETACH, held, nullptr, nullptr);  // Gone, or free.
}

std::uint64_t pending_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::uint64_t pending = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
      pending |= std::stoull(line.substr(7), nullptr, 16);
  }
  return pending;
}

void wait_for_more_pending(pid_t pid, std::uint64_t before) {
  for (int tries = 0; tries < 5000; ++tries) {
    if ((pending_signals(pid) & ~before) != 0 || ::kill(pid, 0) != 0)
      return;
    ::usleep(1000);
  }
}

void wait_for_end(pid_t pid) {
  const int pidfd = pidfd_of(pid);
  if (pidfd < 0)
    return;
  pollfd ended = {pidfd, POLLIN, 0};
  while (::poll(&ended, 1, 5000) < 0 && errno == EINTR) {}
  ::close(pidfd);
}

pid_t find_target(const std::string& target, pid_t program) {
  if (target.empty())
    return program;
  if (target == "job")
    return -program;  // The program leads its process group.
  const std::vector<process> processes = live_processes();
  auto named = [&](pid_t pid) {
    return std::any_of(processes.begin(), processes.end(), [&](const auto& p) {
      return p.pid == pid && p.comm == "bannerpeek";
    });
  };
  auto child_of = [&](pid_t parent) {
    auto child =
        std::find_if(processes.begin(), processes.end(), [&](const process& p) {
          return p.parent == parent && p.comm == "bannerpeek";
        });
    return child == processes.end() ? 0 : child->pid;
  };
  auto driver =
      std::find_if(processes.begin(), processes.end(), [&](const process& p) {
        return p.comm == "bannerpeek" && !named(p.parent);
      });
  if (driver == processes.end())
    return 0;
  if (target == "driver")
    return driver->pid;
  const pid_t keeper = child_of(driver->pid);
  return target == "keeper" || keeper == 0 ? keeper : child_of(keeper);
}

}  // namespace sandbox
