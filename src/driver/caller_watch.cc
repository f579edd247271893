#include "driver/caller_watch.h"

#include <csignal>
#include <optional>

#include <sys/prctl.h>
#include <unistd.h>

#include "common/caller.h"
#include "common/process_end.h"
#include "common/process_stat.h"
#include "common/run_signals.h"

namespace bannerpeek {
namespace {

bool job_continuable = true;  // As job_can_be_continued() says.
pid_t parent_at_start = 0;
unique_fd end_of_caller;

// As job_can_be_continued says, looked up.
bool look_whether_job_can_be_continued() {
  const pid_t group = ::getpgrp();
  const pid_t session = ::getsid(0);
  // The job's group holds its session's leader, the first process of a PID
  // namespace that runs commands without job control, say: no shell above.
  if (session > 0 && ::getpgid(session) == group)
    return false;
  if (!proc_is_this_namespaces())
    return true;  // As below.
  for (std::optional<process_stat> self = stat_of(::getpid());;) {
    // Outside the PID namespace, or not to be read: as if there were one.
    if (!self || self->parent <= 0)
      return true;
    const std::optional<process_stat> parent = stat_of(self->parent);
    if (!parent)
      return true;
    if (parent->group != group)
      return parent->session == session;
    self = parent;
  }
}

}  // namespace

void note_caller() {
  job_continuable = look_whether_job_can_be_continued();
  parent_at_start = ::getppid();
}

void watch_caller() {
  // The caller's only while it is still the parent, once it is open.
  end_of_caller = end_of(parent_at_start);
  if (::getppid() != parent_at_start)
    end_of_caller.reset();
  // Told by the kernel, however the caller ends and wherever it is: one
  // outside the driver's PID namespace has no id there, before or after.
  if (::prctl(PR_SET_PDEATHSIG, caller_gone_signal()) == 0 &&
      ::getppid() != parent_at_start)
    note_caller_gone();
}

bool from_callers_end(const signalfd_siginfo& info) {
  const bool gone = static_cast<int>(info.ssi_signo) == caller_gone_signal() &&
                    info.ssi_code == SI_USER &&
                    (info.ssi_pid == 0 ||
                     static_cast<pid_t>(info.ssi_pid) == parent_at_start);
  if (gone)
    note_caller_gone();
  return gone;
}

const unique_fd& caller_end() { return end_of_caller; }

bool job_can_be_continued() { return job_continuable; }

}  // namespace bannerpeek
