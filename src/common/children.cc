#include "common/children.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/blocked_signal.h"
#include "common/unique_fd.h"
#include "common/warn.h"

namespace bannerpeek {
namespace {

// How long to wait for a child's end before looking for children again.
constexpr long rescan_ns = 20'000'000;

// This process's children as the kernel lists them now, or nothing when it
// cannot say.
std::optional<std::vector<pid_t>> list_children() {
  const std::string path =
      "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  const unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    static bool warned = false;
    if (!std::exchange(warned, true))
      warn("cannot read " + path);
    return std::nullopt;
  }
  std::string ids;
  char buf[512];
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;)
    ids.append(buf, static_cast<size_t>(n));
  // "12 345 6789 ": ids, each followed by a blank.
  std::vector<pid_t> pids;
  for (const char* at = ids.data(); at < ids.data() + ids.size(); ++at) {
    pid_t pid = 0;
    auto [next, error] = std::from_chars(at, ids.data() + ids.size(), pid);
    if (error == std::errc()) {
      pids.push_back(pid);
      at = next;
    }
  }
  return pids;
}

}  // namespace

void become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    warn("cannot adopt orphaned processes");
}

void end_children(pid_t known) {
  // SIGCHLD is blocked so that the end of a child is waited for, not lost.
  const blocked_signal child(SIGCHLD);
  for (;;) {
    std::optional<std::vector<pid_t>> listed = list_children();
    if (known > 0)
      ::kill(known, SIGKILL);
    for (pid_t pid : listed.value_or(std::vector<pid_t>{}))
      ::kill(pid, SIGKILL);
    pid_t pid;
    while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
      if (pid == known)
        known = -1;
    }
    if (pid < 0 && errno == ECHILD)
      return;
    if (!listed && known < 0)
      return;  // The rest cannot be found: leave them.
    const timespec rescan = {0, rescan_ns};
    ::sigtimedwait(&child.set(), nullptr, &rescan);
  }
}

}  // namespace bannerpeek
