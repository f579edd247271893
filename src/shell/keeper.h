// keeper: the driver's hold on the run's keeper, the process that is the
// parent of every process the run starts.
//
// The keeper is forked first, before anything of the run exists, and sits
// in a process group of its own: a signal to the job (Ctrl-C, kill %1,
// kill -9 -PGID) reaches the driver, telnet and the command lines, but not
// the keeper. It makes the scratch files, starts telnet and runs every
// command line on the driver's behalf, each in the job's process group, so
// that telnet reads the terminal and gets its Ctrl-C as the driver would.
// As a subreaper it also receives whatever they leave behind.
//
// Whenever the driver is gone, however it ended, the keeper ends telnet and
// puts the terminal back at once, then kills and collects everything of the
// run, and only then removes the scratch files, which nothing of the run
// can write any more. Should the keeper itself be killed, telnet dies with
// it and the driver carries on alone, running the command lines itself.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/terminal_state.h"
#include "common/unique_fd.h"
#include "shell/keeper_link.h"

namespace bannerpeek {

class keeper {
 public:
  // Forks the keeper and has it make the run's scratch files in DIR;
  // TERMINAL is what it puts back should the driver go. Nothing (and a
  // message) when either cannot be made: then nothing is left.
  static std::optional<keeper> start(
      const std::string& dir, const std::optional<terminal_state>& terminal);

  keeper(keeper&& other) noexcept;
  keeper& operator=(keeper&&) = delete;
  ~keeper() { dismiss(); }

  const std::string& capture_path() const { return capture_path_; }
  const std::string& pids_path() const { return pids_path_; }
  // The PID file, open for reading.
  int pid_file() const { return pid_file_.get(); }

  // Starts COMMAND_LINE in the background, telnet's way: standard input is
  // the terminal opened anew, so that the file status flags telnet sets
  // stay its own; and it dies with the keeper. Returns the shell's id, or
  // nothing when it could not be started. The id stays the shell's, alive
  // or not, until end_started: the keeper collects it only then.
  std::optional<pid_t> start_shell(const std::string& command_line);

  // The id that start_shell returned, if any.
  std::optional<pid_t> started() const { return started_; }

  // Runs COMMAND_LINE, as run_shell does, and returns its wait status. When
  // the run is interrupted meanwhile, the line and everything the run
  // started are ended at once, and the line counts as killed by signal 9.
  int run_shell(const std::string& command_line);

  // Ends what start_shell started and everything that it started, and
  // returns once all are collected.
  void end_started();

  // Removes the PID file and then the capture file.
  void remove_files();

  // Has the keeper end what is left and exit, and collects it.
  void dismiss();

 private:
  keeper(pid_t pid, keeper_link link) : pid_(pid), link_(std::move(link)) {}

  // The answer WORD from the keeper, cutting a running line short should
  // the run be interrupted meanwhile; nothing once the keeper is gone.
  std::optional<keeper_message> await(keeper_word word);
  void lost();  // The keeper is gone: the driver is on its own.

  pid_t pid_;
  std::optional<keeper_link> link_;  // Empty once the keeper is gone.
  std::string capture_path_, pids_path_;
  unique_fd pid_file_;
  std::optional<pid_t> started_;
  bool started_ended_ = false;
  bool files_removed_ = false;
  bool dismissed_ = false;
};

}  // namespace bannerpeek
