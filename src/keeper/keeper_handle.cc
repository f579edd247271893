#include "keeper/keeper_handle.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/interruption.h"
#include "common/warn.h"
#include "keeper/keeper_main.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

constexpr int killed_status = SIGKILL;  // As waitpid gives it.

}  // namespace

std::optional<keeper_handle> keeper_handle::start(
    const scratch_names& names, const std::optional<terminal_state>& terminal) {
  std::optional<keeper_link> link = keeper_link::create();
  if (!link)
    return std::nullopt;
  // 0 inside a PID namespace that the job's group lies outside of.
  const pid_t job = ::getpgrp();
  const pid_t pid = ::fork();
  if (pid == 0) {
    link->keep_keeper_end();
    keeper_main(*link, names, job, terminal);
  }
  if (pid < 0) {
    warn("cannot fork");
    return std::nullopt;
  }
  // Out of the job before anything of the run exists; the keeper does it
  // too, whichever is first.
  if (job > 0)
    (void)::setpgid(pid, pid);
  link->keep_driver_end();
  return keeper_handle(pid, std::move(*link));
}

keeper_handle::keeper_handle(keeper_handle&& other) noexcept
    : pid_(other.pid_),
      link_(std::move(other.link_)),
      lost_(other.lost_),
      collected_(std::exchange(other.collected_, true)) {
  other.link_.reset();
}

int keeper_handle::collect() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
  collected_ = true;
  return status;
}

void keeper_handle::note_lost() {
  link_.reset();
  if (!collected_)
    lost_ = collect();  // Its end of the link closed as it ended.
}

bool keeper_handle::send(const keeper_message& message) {
  if (link_ && link_->send(message))
    return true;
  note_lost();
  return false;
}

std::optional<keeper_message> keeper_handle::receive(message_kind kind) {
  while (link_) {
    std::optional<keeper_message> answer = link_->receive();
    if (!answer)
      break;
    if (answer->kind == kind)
      return answer;
  }
  note_lost();
  return std::nullopt;
}

std::optional<keeper_message> keeper_handle::ask(
    message_kind kind, const std::string& command_line, message_kind answer) {
  // Once the run is interrupted, what it asks for is its clean-up, which
  // runs to its end. That is settled before the request goes: a signal
  // that comes once it has gone, as the command starts, cuts it short.
  const bool cleaning_up = interrupted();
  if (!send(keeper_message{kind, 0, command_line, channel_entries()}))
    return std::nullopt;
  if (!cleaning_up && !wait_readable(link_->fd())) {
    end_all();  // The run is over: whatever runs ends now, telnet too.
    return std::nullopt;
  }
  return receive(answer);
}

std::optional<pid_t> keeper_handle::start_telnet(
    const std::string& command_line) {
  std::optional<keeper_message> answer =
      ask(message_kind::start_telnet, command_line, message_kind::started);
  if (!answer)
    return std::nullopt;
  if (answer->value < 0) {
    errno = -answer->value;
    return std::nullopt;
  }
  return answer->value;
}

int keeper_handle::run(const std::string& command_line) {
  std::optional<keeper_message> answer =
      ask(message_kind::run, command_line, message_kind::ran);
  if (answer)
    return answer->value;
  return lost_ ? cannot_run_status : killed_status;
}

void keeper_handle::end_all() {
  if (send(keeper_message{message_kind::end_all, 0, {}, {}}))
    (void)receive(message_kind::ended);  // Nothing to it but its coming.
}

void keeper_handle::dismiss() {
  link_.reset();
  if (!collected_)
    (void)collect();  // It exits 0 once it has cleaned up.
}

void keeper_handle::abandon() {
  if (!collected_)
    (void)::kill(pid_, SIGKILL);  // It is this process's child, uncollected.
  dismiss();
}

}  // namespace bannerpeek
