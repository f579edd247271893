#include "common/caller.h"

#include <charconv>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/shared.h"
#include "common/unique_fd.h"

namespace bannerpeek {
namespace {

struct caller_state {
  bool gone;
};

// Shared with every process that the driver forks afterwards.
const shared<caller_state>* state = nullptr;
bool continued = true;
pid_t parent_at_start = 0;

struct stat_fields {
  pid_t parent, group, session;
};

// What /proc/PID/stat says of PID's parent, group and session: the fields
// after the name in parentheses, which may hold anything, ")" included.
// Read with a bare descriptor: a run short of descriptors still gets an
// answer or none, and nothing else.
std::optional<stat_fields> stat_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[1024];
  const ssize_t n = file ? ::read(file.get(), buf, sizeof buf) : -1;
  if (n <= 0)
    return std::nullopt;
  const std::string_view stat(buf, static_cast<size_t>(n));
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos)
    return std::nullopt;
  // ") S " then the parent, the group and the session, a blank apart.
  const char* at = stat.data() + name_end + 1;
  const char* const end = stat.data() + stat.size();
  if (end - at < 3)
    return std::nullopt;
  at += 3;
  stat_fields fields{};
  for (pid_t* field : {&fields.parent, &fields.group, &fields.session}) {
    auto [next, error] = std::from_chars(at, end, *field);
    if (error != std::errc() || next == end)
      return std::nullopt;
    at = next + 1;
  }
  return fields;
}

// As job_can_be_continued says, looked up.
bool look_whether_job_can_be_continued() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  for (pid_t pid = ::getpid();;) {
    const std::optional<stat_fields> self = stat_of(pid);
    // Outside the PID namespace, or not to be read: as if there were one.
    if (!self || self->parent <= 0)
      return true;
    const std::optional<stat_fields> parent = stat_of(self->parent);
    if (!parent)
      return true;
    if (parent->group != group)
      return parent->session == session;
    pid = self->parent;
  }
}

}  // namespace

int caller_gone_signal() { return SIGRTMAX - 1; }

void note_caller() {
  static const shared<caller_state> page;
  state = page ? &page : nullptr;
  continued = look_whether_job_can_be_continued();
  parent_at_start = ::getppid();
}

void watch_caller() {
  // Told by the kernel, however the caller ends and wherever it is: one
  // outside the driver's PID namespace has no id there, before or after.
  if (::prctl(PR_SET_PDEATHSIG, caller_gone_signal()) == 0 &&
      ::getppid() != parent_at_start && state != nullptr)
    (*state)->gone = true;
}

bool from_callers_end(const signalfd_siginfo& info) {
  const bool gone = static_cast<int>(info.ssi_signo) == caller_gone_signal() &&
                    info.ssi_code == SI_USER &&
                    (info.ssi_pid == 0 ||
                     static_cast<pid_t>(info.ssi_pid) == parent_at_start);
  if (gone && state != nullptr)
    (*state)->gone = true;
  return gone;
}

bool caller_gone() { return state != nullptr && (*state)->gone; }

bool job_can_be_continued() { return continued; }

}  // namespace bannerpeek
