#include "common/children.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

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

}  // namespace
}  // namespace bannerpeek
