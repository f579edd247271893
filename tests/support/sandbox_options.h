// sandbox_options: the sandbox's command line, read into what each step
// does (the flags are described at the top of sandbox.cc).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sandbox_hold.h"

namespace sandbox {

enum class when {
  after_seconds,
  trigger,
  held,
  filled,
  emptied,
  modes_changed,
  write_blocked,
  keeper_pending,  // The keeper has a signal that waits for it.
  driver_idle,     // The driver has none.
  worker_gone      // The worker has ended.
};

struct interruption {
  std::string target;  // "", "job", "driver", "keeper" or "worker".
  std::string what;    // "ctrl-c", "ctrl-\", "suspend-then-SIG" or "SIG".
  when comes = when::after_seconds;
  double at = 0;      // Seconds after the start, for when::after_seconds.
  long triggers = 1;  // How many, for when::trigger.
};

struct options {
  std::string vartmp, report, chdir, vartmp_mode = "bind";
  bool stdin_tty = true, no_ctty = false, no_network = false, cores = false;
  bool shell = false, foreign_tty = false, background = false;
  bool other_ctty = false, stdout_tty = false, session_leader = false;
  bool no_proc = false, terminal_free = false;
  int pids_max = 0;
  std::optional<sandbox::hold_point> hold;
  std::vector<interruption> interrupts;
  std::string trigger, transcript;
  double grace = 1;
  double deadline = 60;
  std::string before, after;
  std::vector<int> close_fds, block, ignore;
  std::vector<char*> program;
};

// The signal that NAME names ("INT", "TERM", ...), or the sandbox dies.
int signal_named(const std::string& name);

// The options that ARGV gives, or the sandbox dies with its usage.
options parse(int argc, char* argv[]);

}  // namespace sandbox
