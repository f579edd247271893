#include "shell/keeper.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

#include "common/interruption.h"
#include "common/warn.h"
#include "shell/children.h"
#include "shell/keeper_process.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

constexpr int killed_status = SIGKILL;  // As waitpid gives it.

keeper_message request(keeper_word word, const std::string& line = {}) {
  keeper_message message(word);
  message.text = line;
  message.channel = channel_state::current();
  return message;
}

}  // namespace

std::optional<keeper> keeper::start(
    const std::string& dir, const std::optional<terminal_state>& terminal) {
  std::optional<keeper_link> link = keeper_link::create();
  if (!link)
    return std::nullopt;
  const pid_t job = ::getpgrp();
  const pid_t pid = ::fork();
  if (pid == 0) {
    link->keep_keeper_end();
    run_keeper(*link, dir, job, terminal);
  }
  if (pid < 0) {
    warn("cannot fork");
    return std::nullopt;
  }
  link->keep_driver_end();
  keeper k(pid, std::move(*link));
  std::optional<keeper_message> files = k.link_->receive();
  if (!files || files->word != keeper_word::files_made) {
    // The keeper has said why, or died: either way it made nothing.
    k.files_removed_ = true;
    return std::nullopt;
  }
  const size_t split = files->text.find('\0');
  k.capture_path_ = files->text.substr(0, split);
  k.pids_path_ = files->text.substr(split + 1);
  k.pid_file_ = std::move(files->fd);
  return k;
}

keeper::keeper(keeper&& other) noexcept
    : pid_(other.pid_),
      link_(std::move(other.link_)),
      capture_path_(std::move(other.capture_path_)),
      pids_path_(std::move(other.pids_path_)),
      pid_file_(std::move(other.pid_file_)),
      started_(other.started_),
      started_ended_(other.started_ended_),
      files_removed_(other.files_removed_),
      dismissed_(std::exchange(other.dismissed_, true)) {
  other.link_.reset();
}

void keeper::lost() { link_.reset(); }

std::optional<keeper_message> keeper::await(keeper_word word) {
  // Once the run is interrupted, what it asks for is its clean-up, which
  // runs to its end.
  const bool cut_short = !interrupted();
  while (link_) {
    if (cut_short && !wait_readable(link_->fd())) {
      // Whatever runs ends now, telnet too: the run is over.
      if (!link_->send(keeper_message(keeper_word::end_all))) {
        lost();
        return std::nullopt;
      }
      started_ended_ = true;
      for (;;) {
        std::optional<keeper_message> answer = link_->receive();
        if (!answer) {
          lost();
          return std::nullopt;
        }
        if (answer->word == keeper_word::ended) {
          answer->value = killed_status;
          return answer;
        }
      }
    }
    std::optional<keeper_message> answer = link_->receive();
    if (!answer) {
      lost();
      return std::nullopt;
    }
    if (answer->word == word)
      return answer;
  }
  return std::nullopt;
}

std::optional<pid_t> keeper::start_shell(const std::string& command_line) {
  if (!link_ || !link_->send(request(keeper_word::start, command_line))) {
    lost();
    return std::nullopt;
  }
  std::optional<keeper_message> answer = await(keeper_word::started);
  if (answer && answer->word == keeper_word::started && answer->value > 0)
    started_ = answer->value;
  return started_;
}

int keeper::run_shell(const std::string& command_line) {
  if (!link_)
    return bannerpeek::run_shell(command_line);
  if (!link_->send(request(keeper_word::run, command_line))) {
    lost();
    return bannerpeek::run_shell(command_line);
  }
  std::optional<keeper_message> answer = await(keeper_word::ran);
  return answer ? answer->value : cannot_run_status;
}

void keeper::end_started() {
  if (std::exchange(started_ended_, true))
    return;
  if (link_ && link_->send(keeper_message(keeper_word::end_all)) &&
      await(keeper_word::ended))
    return;
  // The keeper is gone, killed: telnet died with it, and what telnet had
  // started is orphaned to this process, which ends and collects it.
  lost();
  end_children(-1);
}

void keeper::remove_files() {
  if (std::exchange(files_removed_, true))
    return;
  pid_file_.reset();
  if (link_ && link_->send(keeper_message(keeper_word::remove_files)) &&
      await(keeper_word::removed))
    return;
  lost();
  ::unlink(pids_path_.c_str());
  ::unlink(capture_path_.c_str());
}

void keeper::dismiss() {
  if (std::exchange(dismissed_, true))
    return;
  remove_files();
  // The link stays open until the keeper has gone: a keeper that finds it
  // closed cleans up after a driver that is gone.
  if (link_)
    (void)link_->send(keeper_message(keeper_word::dismiss));
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
  link_.reset();
  // Whatever a keeper that was killed left behind is this process's now.
  end_children(-1);
}

}  // namespace bannerpeek
