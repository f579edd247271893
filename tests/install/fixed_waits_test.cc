// The run's fixed waits are stated in one place in the code; what tells
// them to users and developers, and the script that the benchmark compares
// the run with, say the same: changing one there alone fails here, naming
// the file that still says the old one.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/fixed_waits.h"
#include "test_files.h"

namespace {

// The number N in words, as the prose says it.
std::string in_words(unsigned n) {
  static const std::array<const char*, 10> words = {
      "zero", "one", "two",   "three", "four",
      "five", "six", "seven", "eight", "nine"};
  return n < words.size() ? words[n] : std::to_string(n);
}

// The file's text with each run of blanks and line ends as one blank.
std::string text_of(const std::string& path) {
  std::string text;
  bool blank = false;
  for (const char c :
       test_files::read_file(std::string(SOURCE_DIR) + "/" + path)) {
    const bool is_blank = c == ' ' || c == '\n' || c == '\t';
    if (!is_blank || !blank)
      text += is_blank ? ' ' : c;
    blank = is_blank;
  }
  return text;
}

TEST(fixed_waits, AreSaidAsTheCodeHasThem) {
  using bannerpeek::pause_seconds;
  using bannerpeek::probe_window_seconds;
  const std::string window = in_words(probe_window_seconds);
  const std::string pause = in_words(pause_seconds);
  const struct {
    const char* file;
    std::string says;
  } statements[] = {
      {"README.md", "gives it " + window + " seconds"},
      {"README.md", "waits " + pause + " seconds"},
      {"doc/bannerpeek.1", "It waits " + window + " seconds."},
      {"doc/bannerpeek.1", "waits " + pause + " seconds so that"},
      {"doc/performance.md", "waits " + window + " seconds for the probe and " +
                                 pause + " before the reset"},
      {"packaging/CMakeLists.txt", "gives it " + window + " seconds"},
      {"HACKING.md",
       "the probe window (" + std::to_string(probe_window_seconds) +
           " s), the pause (" + std::to_string(pause_seconds) + " s)"},
      {"bench/equivalent.sh",
       "sleep " + std::to_string(probe_window_seconds) + " #"},
      {"bench/equivalent.sh",
       "sleep " + std::to_string(pause_seconds) + " reset"},
  };
  for (const auto& s : statements) {
    EXPECT_NE(text_of(s.file).find(s.says), std::string::npos)
        << s.file << " does not say \"" << s.says << "\"";
  }
}

}  // namespace
