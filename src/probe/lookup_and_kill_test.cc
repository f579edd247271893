#include "probe/lookup_and_kill.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "run_line.h"
#include "shell/run_shell.h"
#include "test_files.h"

namespace bannerpeek {
namespace {

namespace fs = std::filesystem;

TEST(line_of_id, FindsTheLineThatIsTheIdAndNoOther) {
  struct {
    std::string content;
    pid_t pid;
    std::optional<std::string> line;
  } cases[] = {
      {"", 123, std::nullopt},
      {"123\n", 123, "123\n"},
      {"901\n123\n456\n", 123, "123\n"},  // Behind another telnet.
      {"901\n902\n", 123, std::nullopt},  // Only others' telnets.
      {"1234\n12\n", 123, std::nullopt},  // Longer or shorter ids.
      {"0123\n 123\n123 \n", 123, std::nullopt},
      {"901\n123", 123, "123"},  // A last line without its end.
      {std::string(4096, '1') + "23\n", 123, std::nullopt},
  };
  for (auto& c : cases) {
    std::FILE* stream = ::fmemopen(c.content.data(), c.content.size(), "r");
    if (c.content.empty())
      stream = std::fopen("/dev/null", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(line_of_id(stream, c.pid), c.line) << c.content.substr(0, 20);
    (void)std::fclose(stream);
  }
}

// The lookup against a process list that a stand-in ps prints.
class lookup : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    fs::create_symlink(fs::path(FAKES_DIR) / "ps-listing", dir_ / "bin/ps");
    path_ = std::getenv("PATH");
    bash_path();  // Found on the real PATH, as a run would.
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + path_).c_str(), 1);
    ::setenv("FAKE_PS_LISTING", (dir_ / "listing").c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", path_.c_str(), 1); }

  std::string pid_file_for(const std::string& listing) {
    std::ofstream(dir_ / "listing") << listing;
    test_support::run_line(lookup_command((dir_ / "pid_file").string()));
    return test_files::read_file(dir_ / "pid_file");
  }

  test_files::temp_dir temp_;
  // Refers into temp_, which must therefore stay declared above it.
  const fs::path& dir_ = temp_.path();
  std::string path_;
};

TEST_F(lookup, WritesTheWholeIdOfEachLineNamingTelnet) {
  // The line for mytelnetd yields an id too, since grep matches telnet inside a longer word;
  // telling the run's own telnet apart is left to line_of_id.
  struct {
    const char* name;
    std::string listing, pid_file;
  } cases[] = {
      {"five wide",
       "  PID TTY          TIME CMD\n"
       " 2231 pts/0    00:00:00 bannerpeek\n"
       " 2240 pts/0    00:00:00 telnet\n"
       " 2241 pts/0    00:00:00 ps\n",
       "2240\n"},
      {"seven wide",
       "    PID TTY          TIME CMD\n"
       "3141592 pts/0    00:00:00 telnet\n"
       "     12 pts/0    00:00:00 bash\n",
       "3141592\n"},
      {"twelve wide",
       "         PID TTY          TIME CMD\n"
       "          7 pts/0    00:00:00 telnet\n",
       "7\n"},
      {"several, in list order",
       "  PID TTY          TIME CMD\n"
       "  901 pts/0    00:00:00 telnet\n"
       "  902 pts/0    00:00:00 mytelnetd\n",
       "901\n902\n"},
      {"header dropped whatever it holds",
       "  PID TTY          TIME CMD telnet\n"
       "  901 pts/0    00:00:00 telnet\n",
       "901\n"},
      {"case as written",
       "  PID TTY          TIME CMD\n"
       "  901 pts/0    00:00:00 Telnet\n"
       "  902 pts/0    00:00:00 TELNET\n",
       ""},
      {"none", "  PID TTY          TIME CMD\n  901 pts/0    00:00:00 bash\n",
       ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pid_file_for(c.listing), c.pid_file) << c.name;
}

}  // namespace
}  // namespace bannerpeek
