#include "common/caller_signals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

namespace bannerpeek {
namespace {

// What the caller ignored and blocked, as the kernel lists it in /proc: the
// real-time signals too. (Without /proc the run asks of each signal; the
// callers' table has a run for that.)
TEST(caller_signals, AreNotedAsTheCallerGaveThem) {
  EXPECT_EXIT(
      {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        (void)std::signal(SIGHUP, SIG_IGN);
        (void)std::signal(SIGRTMIN + 1, SIG_IGN);
        note_caller_signals();
        const bool ok = caller_ignores(SIGHUP) &&
                        caller_ignores(SIGRTMIN + 1) &&
                        !caller_ignores(SIGTERM) && !caller_ignores(SIGUSR1) &&
                        sigismember(&caller_mask(), SIGUSR1) == 1 &&
                        sigismember(&caller_mask(), SIGHUP) == 0;
        ::_exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Ctrl-\ and its kin end the run by the signal, but leave no core image.
// The folder for the cores is made here: a child that ends by a signal
// never removes what it made.
TEST(caller_signals, EndByTheSignalItselfWithoutACoreImage) {
  const test_files::temp_dir cores;
  for (int signo : {SIGINT, SIGQUIT, SIGXCPU}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
      if (::chdir(cores.path().c_str()) != 0)
        ::_exit(2);
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_BLOCK, &all, nullptr);
      end_by_signal(signo);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << signo;
    EXPECT_FALSE(WCOREDUMP(status)) << signo;
  }
}

}  // namespace
}  // namespace bannerpeek
