#include "worker/interruptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <spawn.h>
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

}  // namespace
}  // namespace bannerpeek
