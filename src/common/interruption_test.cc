#include "common/interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include "shell/exit_status.h"
#include "shell/run_shell.h"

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

TEST(interruption, DropsBrokenPipesAndLeavesTheCommandsTheirDefault) {
  catch_interruptions();
  ::raise(SIGPIPE);
  EXPECT_EQ(interrupting_signal(), 0);
  EXPECT_EQ(exit_status(run_shell("kill -PIPE $$; exit 0")), 128 + SIGPIPE);
  EXPECT_EQ(exit_status(run_shell("kill -INT $$; exit 0")), 128 + SIGINT);
}

TEST(interruption, LeavesWhatTheCallerIgnoredIgnored) {
  std::signal(SIGHUP, SIG_IGN);
  catch_interruptions();
  ::raise(SIGHUP);
  EXPECT_EQ(interrupting_signal(), 0);
  EXPECT_EQ(exit_status(run_shell("kill -HUP $$; exit 0")), 0);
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
