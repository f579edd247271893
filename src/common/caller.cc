#include "common/caller.h"

#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "common/shared.h"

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
std::optional<stat_fields> stat_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(file, stat))
    return std::nullopt;
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos)
    return std::nullopt;
  std::istringstream rest(stat.substr(name_end + 1));
  char state = 0;
  stat_fields fields{};
  if (!(rest >> state >> fields.parent >> fields.group >> fields.session))
    return std::nullopt;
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
      ::getppid() != parent_at_start)
    (*state)->gone = state != nullptr;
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
