#include "worker/interruptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/run_signals.h"

namespace bannerpeek {
namespace {

// The test process plays the keeper; WORKER, forked, plays the worker and
// ends with what it returns. It tells the keeper with a byte each time that
// it is ready for the next interruption, and the keeper hands one on then.
class keeper_and_worker {
 public:
  template <typename F>
  explicit keeper_and_worker(F worker) {
    EXPECT_EQ(::pipe(ready_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready_[0]);
      note_caller_signals();
      take_interruptions_from(::getppid());
      ::_exit(worker([this] { tell_ready(); }));
    }
    ::close(ready_[1]);
  }

  // Waits until the worker is ready, then hands SIGNO on as a keeper does.
  void interrupt_when_ready(int signo) const {
    char byte;
    ASSERT_EQ(::read(ready_[0], &byte, 1), 1);
    sigval value{};
    value.sival_int = signo;
    ASSERT_EQ(::sigqueue(pid_, forwarded_signal(), value), 0);
  }

  int exit_code() const {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    ::close(ready_[0]);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  void tell_ready() const {
    [[maybe_unused]] ssize_t n = ::write(ready_[1], "", 1);
  }

  int ready_[2] = {-1, -1};
  pid_t pid_ = -1;
};

double seconds_since(const timespec& start) {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec - start.tv_sec) +
         double(t.tv_nsec - start.tv_nsec) / 1e9;
}

pid_t start_sleep() {
  const char* argv[] = {"sleep", "30", nullptr};
  pid_t pid = -1;
  ::posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char**>(argv),
                 nullptr);
  return pid;
}

// What reaches the worker directly (Ctrl-C reaches the whole job), and the
// forwarded signal from anyone but the keeper, count for nothing: the one
// interruption is what the keeper hands on, with its signal's number.
TEST(interruptions, ComeFromTheKeeperAlone) {
  const keeper_and_worker run([](auto ready) {
    sigval value{};
    value.sival_int = SIGHUP;
    ::sigqueue(::getpid(), forwarded_signal(), value);
    (void)::raise(SIGTERM);
    if (interrupting_signal() != 0)
      return 1;
    ready();
    pause_unless_interrupted(30);
    return interrupting_signal() == SIGINT && interruptions().count == 1 ? 0
                                                                         : 2;
  });
  run.interrupt_when_ready(SIGINT);
  EXPECT_EQ(run.exit_code(), 0);
}

// Once interrupted, the clean-up waits a bounded time for what it runs, and
// a further interruption cuts the wait short at once.
TEST(interruptions, BoundTheCleanUpsWaitsAndCutThemShort) {
  const keeper_and_worker run([](auto ready) {
    ready();
    pause_unless_interrupted(30);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t slow = start_sleep();
    if (wait_for_child(slow, interruptions()))
      return 1;
    const double bounded = seconds_since(start);
    if (bounded < clean_up_seconds - 0.1 || bounded > clean_up_seconds + 3)
      return 2;
    const pid_t slower = start_sleep();
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const interruption_count seen = interruptions();
    ready();
    if (wait_for_child(slower, seen) || seconds_since(start) > 2)
      return 3;
    ::kill(slow, SIGKILL);
    ::kill(slower, SIGKILL);
    return 0;
  });
  run.interrupt_when_ready(SIGTERM);
  run.interrupt_when_ready(SIGTERM);
  EXPECT_EQ(run.exit_code(), 0);
}

// A write that no reader takes gives way to an interruption, and so does
// every write after it.
TEST(interruptions, CutShortAWriteThatBlocks) {
  const keeper_and_worker run([](auto ready) {
    int ends[2];
    if (::pipe(ends) != 0)
      return 1;
    const interruptible_writes writes;
    ready();
    const std::string lots(1 << 20, 'x');
    const bool first = writes.write(ends[1], lots);
    const int first_error = errno;
    const bool second = writes.write(ends[1], lots);
    return !first && first_error == EINTR && !second && errno == EINTR ? 0 : 2;
  });
  run.interrupt_when_ready(SIGTERM);
  EXPECT_EQ(run.exit_code(), 0);
}

#if defined(__x86_64__)
// The descriptor that the traced write goes to.
constexpr int pipe_fd = 100;

// In the traced child: writes to a pipe that nobody reads, and tells by its
// exit code whether the write came back at all.
[[noreturn]] void write_traced() {
  int ends[2];
  if (::pipe(ends) != 0 || ::dup2(ends[1], pipe_fd) != pipe_fd)
    ::_exit(1);
  note_caller_signals();
  take_interruptions_from(::getppid());
  const interruptible_writes writes;
  (void)::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
  (void)::raise(SIGSTOP);
  (void)writes.write(pipe_fd, std::string(1 << 20, 'x'));
  ::_exit(0);
}

// Follows the stopped child PID to the entry of its write(2) to pipe_fd,
// and turns that call into one that the interruption comes just before: the
// call is not made there, and made again once the handler has run, as
// though the signal had come after the writer's last look at whether it
// should write.
bool interrupt_just_before_the_write(pid_t pid) {
  (void)::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD);
  user_regs_struct regs{};
  for (;;) {
    int status = 0;
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 ||
        ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
      return false;
    (void)::ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    if (WSTOPSIG(status) == (SIGTRAP | 0x80) && regs.orig_rax == SYS_write &&
        regs.rdi == pipe_fd)
      break;
  }
  user_regs_struct skipped = regs;
  skipped.orig_rax = static_cast<unsigned long long>(-1);
  int status = 0;
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &skipped) != 0 ||
      ::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 ||
      ::waitpid(pid, &status, 0) != pid)
    return false;
  // At its return: back to the syscall instruction, two bytes long.
  regs.rax = regs.orig_rax;
  regs.rip -= 2;
  sigval value{};
  value.sival_int = SIGTERM;
  if (::ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0 ||
      ::sigqueue(pid, forwarded_signal(), value) != 0 ||
      ::ptrace(PTRACE_CONT, pid, nullptr, nullptr) != 0 ||
      ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
      WSTOPSIG(status) != forwarded_signal())
    return false;
  return ::ptrace(PTRACE_DETACH, pid, nullptr, forwarded_signal()) == 0;
}

// An interruption that comes after the writer has looked whether it came,
// before the write has begun, still keeps the write from blocking.
TEST(interruptions, CutShortAWriteThatIsAboutToBlock) {
  const pid_t pid = ::fork();
  if (pid == 0)
    write_traced();
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_TRUE(interrupt_just_before_the_write(pid));
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd end = {ended, POLLIN, 0};
  const bool came_back = ::poll(&end, 1, 10'000) == 1;
  ::close(ended);
  EXPECT_TRUE(came_back) << "the write blocked";
  (void)::kill(pid, SIGKILL);  // Uncollected: the id is its own.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace bannerpeek
