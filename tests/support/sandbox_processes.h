// sandbox_processes: the processes of the namespace, as /proc shows them
// to its init.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace sandbox {

struct process {
  pid_t pid, parent, group;
  std::string comm;
  bool stopped;
};

// Every process of the namespace that is alive, not a zombie.
std::vector<process> live_processes();

// Those of them that the program (whose id is PROGRAM) started, and their
// own: the ids after its own, as the namespace gives them out in turn.
std::vector<process> left_by(pid_t program);

// The CPU time that PID itself has used, not its children; its peak
// resident memory.
long cpu_time_ns(pid_t pid);
long peak_memory_kb(pid_t pid);

// Collects a child of init's that has ended, noting its name first: its
// id, or 0 when none has. One that a signal handler collected first is
// passed over.
pid_t collect_ended(int& status, std::string& comm);

}  // namespace sandbox
