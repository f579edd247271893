#include "common/process_stat.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bannerpeek {
namespace {

// A name may hold anything, blanks and ")" included: the fields are read
// after its last ")".
TEST(process_stat, ReadsPastANameThatLooksLikeFields) {
  EXPECT_EXIT(
      {
        ::prctl(PR_SET_NAME, ") S 1 2 3 (x)");
        const std::optional<process_stat> own = stat_of(::getpid());
        _exit(own && own->parent == ::getppid() && own->group == ::getpgrp() &&
                      own->session == ::getsid(0)
                  ? 0
                  : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(process_stat, IsNothingForAProcessThatIsGone) {
  const pid_t child = ::fork();
  if (child == 0)
    _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(stat_of(child).has_value());
}

}  // namespace
}  // namespace bannerpeek
