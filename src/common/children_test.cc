#include "common/children.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bannerpeek {
namespace {

// A child that starts a grandchild, tells its id, and idles; the grandchild
// idles too, in a session of its own, as a daemon would.
pid_t start_family(pid_t& grandchild) {
  int ids[2];
  EXPECT_EQ(::pipe(ids), 0);
  pid_t child = ::fork();
  if (child == 0) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      ::pause();
      ::_exit(0);
    }
    [[maybe_unused]] ssize_t n = ::write(ids[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(ids[1]);
  EXPECT_EQ(::read(ids[0], &grandchild, sizeof grandchild),
            static_cast<ssize_t>(sizeof grandchild));
  ::close(ids[0]);
  return child;
}

TEST(children, EndAndAreCollectedWithWhatTheyStarted) {
  EXPECT_EXIT(
      {
        become_subreaper();
        pid_t grandchild = -1;
        pid_t child = start_family(grandchild);
        end_children(child);
        // Nothing is left to collect, and the grandchild, orphaned to this
        // process once its parent died, is gone too.
        bool none_left = ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        bool gone = ::kill(grandchild, 0) != 0 && errno == ESRCH;
        ::_exit(none_left && gone ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Where the kernel lists no children, a look at every process's parent
// finds the same ones: a child whose name holds a blank and a ")" too.
TEST(children, AreFoundTheSameWayWithoutTheKernelsList) {
  EXPECT_EXIT(
      {
        pid_t grandchild = -1;
        pid_t child = start_family(grandchild);
        pid_t odd = ::fork();
        if (odd == 0) {
          ::prctl(PR_SET_NAME, "a) b");
          ::pause();
          ::_exit(0);
        }
        std::vector<pid_t> both(2);
        both[0] = std::min(child, odd);
        both[1] = std::max(child, odd);
        std::optional<std::vector<pid_t>> listed = list_children();
        std::optional<std::vector<pid_t>> scanned = scan_for_children();
        bool same = listed && scanned;
        if (same) {
          std::sort(listed->begin(), listed->end());
          std::sort(scanned->begin(), scanned->end());
          same = *listed == both && *scanned == both;
        }
        for (pid_t pid : {grandchild, child, odd})
          ::kill(pid, SIGKILL);
        ::_exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bannerpeek
