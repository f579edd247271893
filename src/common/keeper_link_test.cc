#include "common/keeper_link.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bannerpeek {
namespace {

// Across the fork the word gets there whole; a keeper whose end closes
// without it says nothing.
TEST(keeper_link, CarriesTheWordOrItsAbsence) {
  for (const bool says_it : {true, false}) {
    std::optional<keeper_link> link = keeper_link::create();
    ASSERT_TRUE(link);
    const pid_t pid = ::fork();
    if (pid == 0) {
      link->keep_keeper_end();
      ::_exit(says_it && link->send_status(0x8f02) ? 0 : 1);
    }
    link->keep_driver_end();
    pollfd end = {link->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&end, 1, 10'000), 1);
    EXPECT_EQ(link->receive_status(),
              says_it ? std::optional<int>(0x8f02) : std::nullopt);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
}

}  // namespace
}  // namespace bannerpeek
