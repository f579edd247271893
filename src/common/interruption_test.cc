#include "common/interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

namespace bannerpeek {
namespace {

// A signal that arrives outside a wait, as between a look at the note and
// the sleep that follows, or just as a wait ends for another reason, waits
// blocked: it counts as soon as the run looks, and cuts the pause short.
TEST(interruption, NotesTheFirstSignalEvenWhileItWaitsBlocked) {
  EXPECT_EXIT(
      {
        catch_interruptions();
        ::raise(SIGHUP);
        std::time_t before = std::time(nullptr);
        pause_unless_interrupted(30);
        bool cut_short = std::time(nullptr) - before < 2;
        ::_exit(cut_short && interrupting_signal() == SIGHUP ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        catch_interruptions();
        ::raise(SIGHUP);
        bool noted = interrupting_signal() == SIGHUP;
        ::raise(SIGTERM);
        ::_exit(noted && interrupting_signal() == SIGHUP ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(interruption, DropsBrokenPipes) {
  EXPECT_EXIT(
      {
        catch_interruptions();
        ::raise(SIGPIPE);
        pause_unless_interrupted(0);
        ::_exit(interrupting_signal() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Ctrl-\ and its kin end the run by the signal, but leave no core image.
// The folder for the cores is made here: a child that ends by a signal
// never removes what it made.
TEST(interruption, EndsByTheSignalItselfWithoutACoreImage) {
  const test_files::temp_dir cores;
  for (int signo : {SIGINT, SIGQUIT, SIGXCPU}) {
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &unlimited);
      if (::chdir(cores.path().c_str()) != 0)
        ::_exit(2);
      catch_interruptions();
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
