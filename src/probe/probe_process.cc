#include "probe/probe_process.h"

#include <cerrno>

#include <sys/wait.h>

#include "common/children.h"

namespace bannerpeek {

std::optional<pid_t> probe_process::telnet_pid() {
  if (link_ && !heard_) {
    heard_ = true;
    std::optional<probe_message> started = link_->receive();
    if (started && started->word == probe_word::telnet_started &&
        started->pid > 0)
      telnet_ = started->pid;
  }
  return telnet_;
}

void probe_process::end_telnet() {
  if (!link_ || collected_)
    return;
  telnet_pid();  // The first word is always that one.
  std::optional<probe_message> reply;
  if (link_->send({probe_word::end_telnet}))
    reply = link_->receive();
  if (reply && reply->word == probe_word::telnet_ended)
    return;
  // The probe process is gone, killed: what it had started, orphaned to
  // this process, is ended and collected here, and so is the probe.
  end_children(pid_);
  collected_ = true;
}

void probe_process::dismiss() {
  if (!link_ || collected_)
    return;
  link_->send({probe_word::dismissed});
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
  collected_ = true;
}

}  // namespace bannerpeek
