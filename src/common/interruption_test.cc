#include "common/interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

namespace bannerpeek {
namespace {

TEST(interruption, NotesTheFirstSignalAndCutsPausesShort) {
  catch_interruptions();
  EXPECT_EQ(interrupting_signal(), 0);
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  EXPECT_EQ(interrupting_signal(), SIGHUP);

  std::time_t before = std::time(nullptr);
  pause_unless_interrupted(30);
  EXPECT_LT(std::time(nullptr) - before, 2);
}

TEST(interruption, IgnoresBrokenPipes) {
  catch_interruptions();
  ::raise(SIGPIPE);
  EXPECT_EQ(interrupting_signal(), 0);
}

TEST(interruption, EndsByTheSignalItself) {
  EXPECT_EXIT(
      {
        catch_interruptions();
        end_by_signal(SIGINT);
      },
      testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace bannerpeek
