#include "common/children.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/blocked_signal.h"
#include "common/process_stat.h"
#include "common/unique_fd.h"
#include "common/warn.h"

namespace bannerpeek {
namespace {

// How long to wait for a child's end before looking for children again.
constexpr long rescan_ns = 20'000'000;

// The ids in TEXT, separated by anything that is not a digit.
std::vector<pid_t> ids_in(std::string_view text) {
  std::vector<pid_t> pids;
  for (const char* at = text.data(); at < text.data() + text.size(); ++at) {
    pid_t pid = 0;
    auto [next, error] = std::from_chars(at, text.data() + text.size(), pid);
    if (error == std::errc()) {
      pids.push_back(pid);
      at = next;
    }
  }
  return pids;
}

std::optional<std::string> read_text(const std::string& path) {
  const unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file)
    return std::nullopt;
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(file.get(), buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  return text;
}

// Signal 9 to KNOWN (unless -1) and to each of LISTED. A process that is
// gone already needs none.
void kill_each(pid_t known, const std::optional<std::vector<pid_t>>& listed) {
  if (known > 0)
    (void)::kill(known, SIGKILL);  // Gone already: nothing to kill.
  for (pid_t pid : listed.value_or(std::vector<pid_t>{}))
    (void)::kill(pid, SIGKILL);  // Gone already: nothing to kill.
}

// Collects every child that has ended, noting in KNOWN (-1) that it was
// among them; says whether no child is left.
bool collect_ended(pid_t& known) {
  pid_t pid;
  while ((pid = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    if (pid == known)
      known = -1;
  }
  return pid < 0 && errno == ECHILD;
}

}  // namespace

std::optional<std::vector<pid_t>> scan_for_children(pid_t parent) {
  const pid_t self = parent > 0 ? parent : ::getpid();
  // A /proc not mounted, or another PID namespace's, lists nothing of this
  // one's: it cannot say "none".
  if (!proc_is_this_namespaces())
    return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    return std::nullopt;
  std::vector<pid_t> pids;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name = entry->d_name;
    auto [next, error] =
        std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || next != name.data() + name.size())
      continue;
    const std::optional<process_stat> stat = stat_of(pid);
    if (stat && stat->parent == self)
      pids.push_back(pid);
  }
  (void)::closedir(proc);  // Only read from.
  return pids;
}

std::optional<std::vector<pid_t>> list_children(pid_t parent) {
  if (!proc_is_this_namespaces())
    return std::nullopt;
  const pid_t pid = parent > 0 ? parent : ::getpid();
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" +
                           std::to_string(pid) + "/children";
  if (std::optional<std::string> ids = read_text(path))
    return ids_in(*ids);
  return scan_for_children(pid);
}

void become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    warn("cannot adopt orphaned processes");
}

bool end_children(pid_t known) {
  // SIGCHLD is blocked so that the end of a child is waited for, not lost.
  const blocked_signal child(SIGCHLD);
  for (;;) {
    const std::optional<std::vector<pid_t>> listed = list_children();
    kill_each(known, listed);
    if (collect_ended(known))
      return true;
    if (!listed && known < 0)
      return false;  // The rest cannot be found: leave them.
    const timespec rescan = {0, rescan_ns};
    (void)::sigtimedwait(&child.set(), nullptr, &rescan);  // A child, or time.
  }
}

void warn_children_left() {
  warnx(
      "cannot end all that the run started: /proc does not list it, and "
      "it may outlive the run");
}

}  // namespace bannerpeek
