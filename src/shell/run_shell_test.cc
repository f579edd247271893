#include "shell/run_shell.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/wait.h>

#include "common/caller_signals.h"
#include "run_line.h"
#include "shell/exit_status.h"
#include "shell/quote.h"
#include "test_files.h"
#include "worker/interruptions.h"

namespace bannerpeek {
namespace {

namespace fs = std::filesystem;

class shell : public testing::Test {
 protected:
  // The standard output of COMMAND_LINE, sent there by the line itself.
  std::string output_of(const std::string& command_line) {
    const fs::path out = dir_ / "out";
    test_support::run_line("{ " + command_line + "; } &>" +
                           shell_quote(out.string()));
    return test_files::read_file(out);
  }

  test_files::temp_dir temp_;
  const fs::path& dir_ = temp_.path();
};

TEST_F(shell, ReturnsTheWaitStatusAsAShellReportsIt) {
  struct {
    const char* line;
    int status;
  } cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + 15},
      {"no-such-command-here", 127},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exit_status(test_support::run_line(c.line)), c.status) << c.line;
}

TEST_F(shell, IsBashWithThisProcessesEnvironmentAndNoPathnameExpansion) {
  ::setenv("HOST", "a  b", 1);
  // Something for * to match, were expansion on.
  std::ofstream(dir_ / "file") << "";
  EXPECT_EQ(output_of("printf '<%s>' $HOST"), "<a><b>");
  EXPECT_EQ(output_of("cd " + shell_quote(dir_.string()) + " && echo *"),
            "*\n");
  EXPECT_EQ(output_of("echo $BASH_VERSION | cut -c1"), "5\n");
  ::unsetenv("HOST");
}

TEST_F(shell, SendsBothStreamsToAFileInTheForeground) {
  const fs::path out = dir_ / "both";
  test_support::run_line("{ echo out; sleep 0.2; echo err >&2; } &>" +
                         shell_quote(out.string()));
  EXPECT_EQ(test_files::read_file(out), "out\nerr\n");
}

// A command starts with the signal mask that the caller gave the run, not
// the run's own, with what the caller ignored still ignored, and with what
// the run waits for at its default action.
TEST_F(shell, StartsWithTheSignalsAsTheCallerGaveThem) {
  EXPECT_EXIT(
      {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::sigprocmask(SIG_BLOCK, &usr1, nullptr);
        (void)std::signal(SIGHUP, SIG_IGN);
        note_caller_signals();
        take_interruptions_from(::getppid());
        bool ok =
            exit_status(test_support::run_line("kill -USR1 $$; exit 0")) == 0 &&
            exit_status(test_support::run_line("kill -HUP $$; exit 0")) == 0 &&
            exit_status(test_support::run_line("kill -TERM $$; exit 0")) ==
                128 + SIGTERM &&
            exit_status(test_support::run_line("kill -PIPE $$; exit 0")) ==
                128 + SIGPIPE;
        ::_exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(shell, QuotedTextIsOneLiteralWord) {
  // Were a text split into words, printf would reuse its format for each: a b would print a|b|
  // rather than a b|.
  for (std::string text :
       {"", "plain", "it's", "$(touch x) `y` ;|&><*?[a]", "'", "a\nb", "\\'\\"})
    EXPECT_EQ(output_of("printf '%s|' " + shell_quote(text)), text + "|");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

}  // namespace
}  // namespace bannerpeek
