// keeper_handle: the driver's hold on the run's keeper.
//
// The driver, the process that the caller started, forks the keeper, which
// forks the worker, and then only waits for the keeper's word, as
// timeout(1) waits for its command: each signal that would end the run and
// reaches the driver (Ctrl-C and "kill %1" reach the whole job; "kill PID"
// the driver alone) it hands on to the keeper, which hands it on to the
// worker, so that each counts once. The caller's wait ends only with the
// driver's, once the keeper has cleaned up.
//
// Once the run is interrupted, the wait is bounded: a keeper that has not
// answered in time, stopped say, is killed, and the driver cleans up in its
// place, as it does when the keeper is killed. On SIGTSTP the driver puts
// the terminal back as the run found it, and stops with the job.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/keeper_link.h"
#include "common/terminal_state.h"
#include "common/unique_fd.h"
#include "keeper/keeper_main.h"

namespace bannerpeek {

class keeper_handle {
 public:
  // Forks the keeper, which runs PLAN. Nothing (and a message) when it
  // cannot be forked.
  static std::optional<keeper_handle> start(const keeper_plan& plan);

  keeper_handle(keeper_handle&& other) noexcept;
  keeper_handle& operator=(keeper_handle&&) = delete;
  ~keeper_handle();

  // Waits for the keeper's word, handing signals on meanwhile, and
  // collects the keeper: the worker's wait status, or nothing when the
  // keeper ended without it, or was killed for want of it.
  std::optional<int> wait_for_word();

  // How the keeper ended without a word, in words ("killed by signal 9").
  std::string why_lost() const;

  // The signal of the run's first interruption, or 0.
  int interrupting_signal() const { return first_signal_; }

 private:
  keeper_handle(pid_t pid, keeper_link link, unique_fd signals,
                const std::optional<terminal_state>& terminal)
      : pid_(pid),
        link_(std::move(link)),
        signals_(std::move(signals)),
        terminal_(&terminal) {}

  // Hands the signal that came on, or stops with the job; whether it was
  // an interruption.
  bool pass_signal_to_keeper();
  void stop_with_the_job() const;
  void collect();

  pid_t pid_;
  keeper_link link_;
  unique_fd signals_;  // A signalfd(2) of the signals that the driver awaits.
  const std::optional<terminal_state>* terminal_;  // As the run found it.
  int first_signal_ = 0;
  int signals_seen_ = 0;
  bool collected_ = false;
  bool timed_out_ = false;
  int status_ = 0;  // The keeper's own wait status, once collected.
};

// The signals that the driver waits for: those that would end the run,
// which it hands on, and SIGTSTP where a shell could continue the job, but
// for those that the caller ignores or blocks.
sigset_t awaited_signals();

}  // namespace bannerpeek
