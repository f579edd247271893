#include "sandbox_hold.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include <poll.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sandbox {
namespace {

constexpr int follow_options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEEXEC |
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

// The signal to pass on to a tracee stopped with STATUS: none for a stop
// of ptrace's own.
int signal_to_pass(int status) {
  const int signo = WSTOPSIG(status);
  if (signo == (SIGTRAP | 0x80) || (status >> 16) != 0)
    return 0;
  return signo == SIGTRAP ? 0 : signo;
}

class follower {
 public:
  follower(pid_t program, const hold_point& hold)
      : program_(program), hold_(hold) {}

  // One stop of a tracee: true once the keeper is held.
  bool on_stop(pid_t pid, int status);
  pid_t keeper() const { return keeper_; }

 private:
  bool on_keeper_stop(int status);
  bool at_hold_point();

  pid_t program_;
  hold_point hold_;
  pid_t keeper_ = 0;
  int calls_ = 0;
  int sends_ = 0;
};

bool follower::on_stop(pid_t pid, int status) {
  if (pid != program_) {
    keeper_ = pid;  // The program's only fork is its keeper.
    return on_keeper_stop(status);
  }
  if ((status >> 16) == PTRACE_EVENT_FORK) {
    unsigned long child = 0;
    (void)::ptrace(PTRACE_GETEVENTMSG, pid, nullptr, &child);
    keeper_ = static_cast<pid_t>(child);
    (void)::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);  // It goes free.
    return false;
  }
  (void)::ptrace(PTRACE_CONT, pid, nullptr, signal_to_pass(status));
  return false;
}

bool follower::on_keeper_stop(int status) {
  if (WSTOPSIG(status) == (SIGTRAP | 0x80) && at_hold_point())
    return true;
  const int signo = WSTOPSIG(status) == SIGSTOP && calls_ == 0
                        ? 0  // The stop that a followed fork starts with.
                        : signal_to_pass(status);
  (void)::ptrace(PTRACE_SETOPTIONS, keeper_, nullptr, PTRACE_O_TRACESYSGOOD);
  (void)::ptrace(PTRACE_SYSCALL, keeper_, nullptr, signo);
  return false;
}

bool follower::at_hold_point() {
  __ptrace_syscall_info info = {};
  if (::ptrace(PTRACE_GET_SYSCALL_INFO, keeper_, sizeof info, &info) <= 0 ||
      info.op != PTRACE_SYSCALL_INFO_ENTRY)
    return false;
  ++calls_;
  const auto nr = static_cast<long>(info.entry.nr);
  if (hold_.after_sends > 0) {
    if (sends_ == hold_.after_sends)
      return true;
    sends_ += nr == SYS_sendto ? 1 : 0;  // send(2) is sendto(2) underneath.
    return false;
  }
  return hold_.at_fork ? is_fork(nr) : calls_ == hold_.call;
}

}  // namespace

hold_point hold_point::parse(const std::string& text) {
  hold_point hold;
  if (text == "keeper@clone")
    hold.at_fork = true;
  else if (text.rfind("keeper@sent:", 0) == 0)
    hold.after_sends = std::stoi(text.substr(12));
  else if (text.rfind("keeper@", 0) == 0)
    hold.call = std::stoi(text.substr(7));
  return hold;
}

void wait_to_be_followed(int go) {
  char byte;
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {}
  ::close(go);
}

hold_result hold_keeper(pid_t program, const hold_point& hold, int go) {
  hold_result result;
  if (::ptrace(PTRACE_SEIZE, program, nullptr, follow_options) != 0)
    return result;
  [[maybe_unused]] ssize_t n = ::write(go, "", 1);  // Read, or gone.
  ::close(go);
  follower f(program, hold);
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0 && errno == EINTR)
      continue;
    if (pid < 0 || (pid == f.keeper() && !WIFSTOPPED(status)))
      return result;
    if (pid == program && !WIFSTOPPED(status)) {
      result.program_ended = status;
      return result;
    }
    if (f.on_stop(pid, status)) {
      result.keeper = pid;
      return result;
    }
  }
}

void release(pid_t keeper) {
  (void)::ptrace(PTRACE_DETACH, keeper, nullptr, nullptr);  // Gone, or free.
}

void wait_for_end(pid_t pid) {
  const int pidfd = pidfd_of(pid);
  if (pidfd < 0)
    return;
  pollfd ended = {pidfd, POLLIN, 0};
  while (::poll(&ended, 1, 5000) < 0 && errno == EINTR) {}
  ::close(pidfd);
}

namespace {

// A descriptor of this process's own for KEEPER's side of its link, its
// only socket.
std::optional<int> link_of(pid_t keeper) {
  const std::string fds = "/proc/" + std::to_string(keeper) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
    const std::string target =
        std::filesystem::read_symlink(entry, error).string();
    if (target.rfind("socket:", 0) != 0)
      continue;
    const int pidfd = pidfd_of(keeper);
    if (pidfd < 0)
      return std::nullopt;
    const int fd = static_cast<int>(::syscall(
        SYS_pidfd_getfd, pidfd, std::stoi(entry.path().filename()), 0));
    ::close(pidfd);
    return fd < 0 ? std::nullopt : std::optional(fd);
  }
  return std::nullopt;
}

}  // namespace

bool message_waits(pid_t keeper) {
  static std::map<pid_t, int> links;  // Each keeper's, once found.
  if (!links.contains(keeper)) {
    if (std::optional<int> fd = link_of(keeper))
      links[keeper] = *fd;
  }
  auto it = links.find(keeper);
  if (it == links.end())
    return false;
  pollfd link = {it->second, POLLIN, 0};
  return ::poll(&link, 1, 0) > 0 && (link.revents & POLLIN) != 0;
}

}  // namespace sandbox
