#include "report/show_banner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "plain_runner.h"
#include "test_files.h"

namespace bannerpeek {
namespace {

class banner : public testing::Test {
 protected:
  // What show_banner writes to standard output for a capture of CAPTURE.
  std::string shown(const std::string& capture) {
    report_output out;
    testing::internal::CaptureStdout();
    {
      // Started once standard output is caught, so that the filter writes
      // there too.
      std::optional<scratch_names> names = scratch_names::choose(dir_.path());
      EXPECT_TRUE(names);
      std::optional<scratch_files> files = scratch_files::create(*names);
      EXPECT_TRUE(files);
      std::ofstream(files->capture.path(), std::ios::binary) << capture;
      test_support::plain_runner runner;
      EXPECT_EQ(show_banner(*files, runner, out, std::nullopt), std::nullopt);
    }
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dir_.empty());
    EXPECT_FALSE(out.lost());
    return shown;
  }

  test_files::temp_dir dir_;
};

TEST_F(banner, DropsLinesHoldingAFilterWordInAnyCase) {
  // "disconnected" and "escaped" go because a filter word matches inside a longer one; "con nect"
  // stays because the blank breaks the word.
  const std::string capture =
      "Trying 127.0.0.1...\n"
      "Connected to localhost.\n"
      "Escape character is '^]'.\n"
      "220 kept, first\n"
      "TRYING\n"
      "disconnected\n"
      "Login: \n"
      "last LoGiN was yesterday\n"
      "escaped\n"
      "CoNnEcTiOn closed by foreign host.\n"
      "  kept, blanks stay  \n"
      "try ing, con nect, log in, esc ape\n"
      "Password: none of the four words\n"
      "Username, user, account, telnet, ready\n"
      "\n"
      "kept, last\n";
  EXPECT_EQ(shown(capture),
            "220 kept, first\n"
            "  kept, blanks stay  \n"
            "try ing, con nect, log in, esc ape\n"
            "Password: none of the four words\n"
            "Username, user, account, telnet, ready\n"
            "\n"
            "kept, last\n"
            "\n");
}

TEST_F(banner, ShowsBytesThatAreNotTextInTheLocaleAsTheyStand) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  static constexpr char bytes[] =
      "220 nul\0inside\n"
      "latin-1 caf\xe9\n"
      "broken \xc3\x28 utf-8\n"
      "cr\rinside and at the end\r\n"
      "\x1b[1mbold\x1b[0m\n"
      "\x80\xff\n"
      "dropped: LOGIN caf\xe9\n";
  // The length is given because a plain C string would end at the NUL after "220 nul"; the 1 taken
  // off is the literal's own terminator.
  const std::string capture(bytes, sizeof bytes - 1);
  // Everything before the "dropped" line is expected unchanged, plus the line end that show_banner
  // adds.
  EXPECT_EQ(shown(capture), capture.substr(0, capture.find("dropped")) + "\n");
  ::unsetenv("LC_ALL");
}

TEST_F(banner, EndsTheLineEvenWhenNothingIsShown) {
  // One capture has no lines, the other loses both to "trying" and "connect".
  for (const char* capture :
       {"", "Trying ::1...\ntelnet: Unable to connect to remote host\n"})
    EXPECT_EQ(shown(capture), "\n") << capture;
}

}  // namespace
}  // namespace bannerpeek
