#include "common/warn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace bannerpeek {
namespace {

// What WARN writes, with standard error a pseudo-terminal.
template <typename Warn>
std::string on_a_terminal(Warn warn) {
  const unique_fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  EXPECT_TRUE(master && ::grantpt(master.get()) == 0 &&
              ::unlockpt(master.get()) == 0);
  const unique_fd slave(::open(::ptsname(master.get()), O_RDWR | O_NOCTTY));
  const unique_fd saved(::dup(STDERR_FILENO));
  ::dup2(slave.get(), STDERR_FILENO);
  warn();
  ::dup2(saved.get(), STDERR_FILENO);
  char buf[512];
  const ssize_t n = ::read(master.get(), buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// What a message quotes may be a service's, or another user's: a terminal
// is shown it, and never acts on it; the line ends where the message does.
TEST(warn, QuotesVisiblyOnATerminal) {
  ::setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(on_a_terminal([] { warnx("why: \x1b]2;PWNED\x07 caf\xc3\xa9"); }),
            "bannerpeek: why: \\x1b]2;PWNED\\x07 caf\xc3\xa9\r\n");
  EXPECT_EQ(on_a_terminal([] {
              errno = ENOENT;
              warn(
                  "cannot open /var/tmp/\x9b"
                  "6n");
            }),
            "bannerpeek: cannot open /var/tmp/\\x9b6n: No such file or "
            "directory\r\n");
  ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace bannerpeek
