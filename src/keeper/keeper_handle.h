// keeper: the driver's hold on the run's keeper, the process that is the
// parent of every process the run starts.
//
// The keeper is forked first, before anything of the run exists, and sits
// in a process group of its own: a signal to the job (Ctrl-C, kill %1,
// kill -9 -PGID) reaches the driver, telnet and the command lines, but not
// the keeper. It starts telnet and runs every command line on the driver's
// behalf, each in the job's process group, so that telnet reads the
// terminal and gets its Ctrl-C as the driver would. As a subreaper it also
// receives whatever they leave behind.
//
// Whenever the driver's end of the link closes, however the driver ended,
// the keeper ends telnet and puts the terminal back at once, then kills and
// collects everything of the run, and only then removes the scratch files,
// which nothing of the run can write any more. Should the keeper itself be
// killed, the run cannot go on: the driver, the subreaper of what the
// keeper leaves, ends and collects that, and the run says so and fails.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "keeper/keeper_link.h"

namespace bannerpeek {

class keeper_handle {
 public:
  // Forks the keeper, which knows the run's scratch file NAMES from the
  // start and puts TERMINAL back should the driver go. Nothing (and a
  // message) when it cannot be forked.
  static std::optional<keeper_handle> start(
      const scratch_names& names,
      const std::optional<terminal_state>& terminal);

  keeper_handle(keeper_handle&& other) noexcept;
  keeper_handle& operator=(keeper_handle&&) = delete;
  ~keeper_handle() { dismiss(); }

  // Has the keeper start COMMAND_LINE in the background, telnet's way:
  // standard input is the terminal opened anew, so that the file status
  // flags telnet sets stay its own; its writes are capped; and it dies with
  // the keeper. Returns the shell's id, which stays the shell's, alive or
  // not, until end_all; nothing when the run was interrupted meanwhile, the
  // keeper is gone, or the shell could not be started (errno says why).
  std::optional<pid_t> start_telnet(const std::string& command_line);

  // Has the keeper run COMMAND_LINE, as run_shell does, and returns its
  // wait status. When the run is interrupted meanwhile, the line and all
  // the run started are ended at once, and the line counts as killed by
  // signal 9; once the keeper is gone, the line counts as not run.
  int run(const std::string& command_line);

  // Has the keeper end telnet and all else it started, and returns once
  // all are collected.
  void end_all();

  // The keeper's wait status, once it is gone before its time; nothing
  // while it serves.
  std::optional<int> lost() const { return lost_; }

  // Closes the link, which has the keeper end what is left, put the
  // terminal back as the run found it, and exit; and collects it.
  void dismiss();

  // Kills the keeper before it has anything to clean up, and collects it:
  // for a run that cannot make its files, whose names may be another's.
  void abandon();

 private:
  keeper_handle(pid_t pid, keeper_link link)
      : pid_(pid), link_(std::move(link)) {}

  bool send(const keeper_message& message);
  // The next answer of KIND; nothing once the keeper is gone.
  std::optional<keeper_message> receive(message_kind kind);
  // Asks and waits for the answer, cutting the wait short, and ending all
  // the keeper runs, should the run be interrupted meanwhile.
  std::optional<keeper_message> ask(message_kind kind,
                                    const std::string& command_line,
                                    message_kind answer);
  void note_lost();
  int collect();

  pid_t pid_;
  std::optional<keeper_link> link_;  // Empty once closed or broken.
  std::optional<int> lost_;
  bool collected_ = false;
};

}  // namespace bannerpeek
