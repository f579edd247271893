// The Debian package: two builds of one source, in two folders and at two
// moments, give the same bytes, and the files in it bear the time of the
// latest changelog entry, or the builder's own SOURCE_DATE_EPOCH.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "shell_command.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::temp_dir;

using test_commands::command_result;
using test_commands::run;

// Configures and builds the source in DIR, as the README does for the
// package.
void build_in(const fs::path& dir) {
  const command_result built =
      run("cmake -S " SOURCE_DIR " -B " + dir.string() +
          " -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null && "
          "cmake --build " +
          dir.string() + " -j \"$(nproc)\" >/dev/null");
  ASSERT_EQ(built.status, 0) << built.output;
}

// The package that cpack makes of the build in DIR, under EPOCH as the
// builder's SOURCE_DATE_EPOCH unless it is empty.
fs::path package(const fs::path& dir, const std::string& epoch) {
  const fs::path out = dir / ("package" + epoch);
  const std::string env = epoch.empty() ? "env -u SOURCE_DATE_EPOCH "
                                        : "SOURCE_DATE_EPOCH=" + epoch + " ";
  const command_result made = run("cd " + dir.string() + " && " + env +
                                  "cpack -G DEB -B " + out.string());
  EXPECT_EQ(made.status, 0) << made.output;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().extension() == ".deb")
      return entry.path();
  }
  ADD_FAILURE() << "no package in " << out;
  return {};
}

// The times that the files in DEB bear, in UTC, as "YYYY-MM-DD HH:MM:SS".
std::set<std::string> times_in(const fs::path& deb) {
  const command_result listed = run("dpkg-deb --fsys-tarfile " + deb.string() +
                                    " | TZ=UTC tar -tv --full-time");
  EXPECT_EQ(listed.status, 0) << listed.output;
  std::set<std::string> times;
  std::istringstream lines(listed.output);
  for (std::string mode, owner, size, day, time, rest;
       lines >> mode >> owner >> size >> day >> time &&
       std::getline(lines, rest);)
    times.insert(day.append(" ").append(time));
  return times;
}

// The time of the latest changelog entry, in the form above.
std::string changelog_time() {
  std::ifstream changelog(SOURCE_DIR "/packaging/changelog");
  for (std::string line; std::getline(changelog, line);) {
    if (line.rfind(" -- ", 0) == 0) {
      const std::string date = line.substr(line.find(">  ") + 3);
      return run("TZ=UTC date -d '" + date + "' '+%F %T' | tr -d '\\n'").output;
    }
  }
  return "(no entry)";
}

TEST(package, IsTheSameFromEveryBuildOfOneSource) {
  const temp_dir first;
  const temp_dir second;
  build_in(first.path());
  build_in(second.path());
  struct {
    std::string epoch, time;
  } cases[] = {
      {"", changelog_time()},
      {"1700000000", "2023-11-14 22:13:20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("SOURCE_DATE_EPOCH " + (c.epoch.empty() ? "unset" : c.epoch));
    const fs::path a = package(first.path(), c.epoch);
    const fs::path b = package(second.path(), c.epoch);
    EXPECT_TRUE(test_files::read_file(a) == test_files::read_file(b))
        << a << " and " << b << " differ";
    EXPECT_EQ(times_in(a), std::set<std::string>{c.time});
  }
}

}  // namespace
