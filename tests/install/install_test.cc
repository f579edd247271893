// What a user installs: the layout of "cmake --install", a manual page that
// renders without a warning, and bash completion for both operands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "shell_command.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

using test_commands::command_result;
using test_commands::run;

using test_files::temp_dir;

// Every file of the tree under ROOT, and every folder, as paths below it.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(fs::relative(entry.path(), root));
  std::sort(paths.begin(), paths.end());
  return paths;
}

command_result install_into(const fs::path& dest, const std::string& prefix) {
  return run("DESTDIR=" + dest.string() +
             " cmake --install " BUILD_DIR " --prefix " + prefix);
}

// One case, as every install from the build notes what it wrote in one
// place, for the removal to read.
TEST(install, PutsEachFileInItsPlaceAndRemovalTakesExactlyThatAway) {
  for (const std::string prefix : {"/usr", "/opt/bp"}) {
    temp_dir dest;
    command_result install = install_into(dest.path(), prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    const fs::path root = dest.path().string() + prefix;
    for (const char* file : {"bin/bannerpeek", "share/man/man1/bannerpeek.1.gz",
                             "share/bash-completion/completions/bannerpeek",
                             "share/doc/bannerpeek/copyright",
                             "share/doc/bannerpeek/changelog.gz"})
      EXPECT_TRUE(fs::is_regular_file(root / file)) << prefix << " " << file;
  }
  // An install, and a later one elsewhere (DESTDIR) into a prefix with a
  // folder of its own: the removal takes away the later one's files and
  // the folders that it made, and leaves the rest, and a folder that it
  // made that holds another's file since.
  temp_dir first;
  temp_dir later;
  fs::create_directories(later.path() / "opt/bp/share/man");
  ASSERT_EQ(install_into(first.path(), "/opt/bp").status, 0);
  const std::vector<std::string> installed = tree(first.path());
  ASSERT_EQ(install_into(later.path(), "/opt/bp").status, 0);
  const fs::path completions = "opt/bp/share/bash-completion/completions";
  std::ofstream(later.path() / completions / "another") << "complete\n";
  const command_result removal =
      run("cmake --build " BUILD_DIR " --target uninstall");
  EXPECT_EQ(removal.status, 0) << removal.output;
  EXPECT_EQ(tree(later.path()),
            (std::vector<std::string>{
                "opt", "opt/bp", "opt/bp/share", "opt/bp/share/bash-completion",
                completions, completions / "another", "opt/bp/share/man"}));
  EXPECT_EQ(tree(first.path()), installed);
  // Nothing is noted any more: a second removal says so and does nothing.
  EXPECT_NE(run("cmake --build " BUILD_DIR " --target uninstall").status, 0);
  EXPECT_EQ(tree(first.path()), installed);
}

TEST(manual, RendersWithoutAWarning) {
  const std::string page = std::string(SOURCE_DIR) + "/doc/bannerpeek.1";
  command_result groff = run("groff -ww -z -man " + page);
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.output, "");
  command_result man = run("MANWIDTH=80 man --warnings -l " + page);
  EXPECT_EQ(man.status, 0);
  EXPECT_NE(man.output.find("bannerpeek host [port]"), std::string::npos)
      << man.output;
  EXPECT_EQ(man.output.find("warning"), std::string::npos) << man.output;
}

// The candidates that completion offers for a command line LINE, typed up
// to its end, one a line; with WITH_LIBRARY, under bash-completion's
// helpers, else without them. The words are split as bash splits them,
// at blanks and at the characters of COMP_WORDBREAKS, colons included.
std::string completions(const std::string& line, const fs::path& home,
                        bool with_library = true) {
  const std::string library =
      with_library ? ". /usr/share/bash-completion/bash_completion; " : "";
  return run("HOME=" + home.string() + " LINE='" + line + "' bash -c '" +
             library + ". " + SOURCE_DIR +
             "/completion/bannerpeek; COMP_LINE=$LINE; "
             "COMP_POINT=${#COMP_LINE}; COMP_WORDS=(); "
             "for w in $(sed \"s/:/ : /g\" <<<\"$LINE\"); do "
             "if [[ $w == : && ${COMP_WORDS[-1]} == *: ]]; then "
             "COMP_WORDS[-1]+=:; else COMP_WORDS+=(\"$w\"); fi; done; "
             "[[ $LINE == *\" \" ]] && COMP_WORDS+=(\"\"); "
             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
             "_bannerpeek; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort -u'")
      .output;
}

TEST(completion, OffersKnownHostsThenServicesByNameAndNumber) {
  temp_dir home;
  fs::create_directory(home.path() / ".ssh");
  std::ofstream(home.path() / ".ssh/known_hosts")
      << "mail.bannerpeek.test ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n";

  struct {
    std::string line, expected;
  } cases[] = {
      {"bannerpeek mail.bann", "mail.bannerpeek.test\n"},
      {"bannerpeek mail.bannerpeek.test smt", "smtp\n"},
      {"bannerpeek h 25 ", "\n"},  // No third operand.
      // Bash splits "::1" into "::" and "1": the port follows all the same.
      {"bannerpeek ::1 smt", "smtp\n"},
      {"bannerpeek fe80::1:2 smt", "smtp\n"},
      {"bannerpeek ::1 25 ", "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(completions(c.line, home.path()), c.expected) << c.line;
    if (c.line.find("mail.bann") == std::string::npos) {
      EXPECT_EQ(completions(c.line, home.path(), false), c.expected)
          << c.line << ", without bash-completion";
    }
  }

  const std::string numbers = completions("bannerpeek h 2", home.path());
  EXPECT_NE(numbers.find("\n22\n"), std::string::npos) << numbers;
  EXPECT_NE(numbers.find("\n25\n"), std::string::npos) << numbers;
  EXPECT_EQ(numbers.find("domain"), std::string::npos) << numbers;
}

}  // namespace
