// sandbox_watch: steps 6 and 7, the watch over the program from its start
// to its end, with the interruptions that --interrupt names, and the grace
// for what it started.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>
#include <time.h>

#include "sandbox_options.h"
#include "sandbox_shapes.h"
#include "sandbox_terminal.h"

namespace sandbox {

struct watch {
  timespec start{}, end{};
  int status = 0, orphans = 0;
  long hwm = 0, cpu_ns = 0, interrupt_ns = -1;
  bool modes_kept_at_exit = false, nonblock_meanwhile = false;
  bool stopped_in_background = false, held = false, overran = false;
  // What --hold followed and held: its end is told to init as its
  // follower too, which is no orphan of the program's.
  pid_t followed = 0;

  std::vector<std::string> orphan_names;  // "PID COMM" of each.

  // PID, named COMM, collected by init, counts as an orphan when the
  // program (whose id is PROGRAM) or one of its own started it.
  void count_if_orphan(pid_t pid, const std::string& comm, pid_t program) {
    if (pid > program && pid != followed) {
      ++orphans;
      orphan_names.push_back(std::to_string(pid) + " " + comm);
    }
  }
};

// Before the program starts: --transcript opened.
void open_transcript(const options& opts);

// The FIFO that --trigger names, made and open for reading, or -1.
int open_trigger(const options& opts);

// A child's end wakes the watch at once, so that the program's wall time
// is exact; not while a program is followed from its start, whose stops
// are the follower's.
void wake_at_each_end(const options& opts);

// With --shell: takes the terminal back the moment PROGRAM ends, as a
// job-control shell would, in MODES of its own.
void act_as_shell(const terminal& t, const termios& modes, pid_t program);

// Watches what S started until it ends, as step 6 says, noting it in W.
void watch_program(const options& opts, const terminal& t, const started& s,
                   termios& modes_before, int trigger, watch& w);

// Gives what PROGRAM started up to --grace to end, collecting it.
void give_grace(const options& opts, const terminal& t, pid_t program,
                watch& w);

}  // namespace sandbox
