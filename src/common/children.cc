#include "common/children.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    static bool warned = false;
    if (!std::exchange(warned, true))
      warn("cannot read " + path);
    return std::nullopt;
  }
  std::vector<pid_t> pids;
  for (int pid; std::fscanf(file, "%d", &pid) == 1;)
    pids.push_back(pid);
  std::fclose(file);
  return pids;
}

}  // namespace

void become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    warn("cannot adopt orphaned processes");
}

void end_children(pid_t known) {
  // SIGCHLD is blocked so that the end of a child is waited for, not lost.
  sigset_t child, saved;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, &saved);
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
      break;
    if (!listed && known < 0)
      break;  // The rest cannot be found: leave them.
    const timespec rescan = {0, rescan_ns};
    ::sigtimedwait(&child, nullptr, &rescan);
  }
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace bannerpeek
