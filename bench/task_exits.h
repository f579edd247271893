// task_exits: the CPU time of the processes of one tree that end while it
// listens, as the kernel accounts for it at each process's end
// (taskstats(4)), so that processes that are not the listener's children
// count too, and others' (a test suite beside it) do not.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/unique_fd.h"

namespace bench {

// The kernel's delay accounting on while it lives, and then as it was.
class delay_accounting_on {
 public:
  delay_accounting_on();
  ~delay_accounting_on();
  delay_accounting_on(const delay_accounting_on&) = delete;
  delay_accounting_on& operator=(const delay_accounting_on&) = delete;

 private:
  std::string was_;
};

class task_exits {
 public:
  // Listens on the CPUs that this process may use, and so its children,
  // with the kernel's delay accounting on until it is destroyed; the bench
  // stops (and says why) where it cannot.
  task_exits();
  ~task_exits();
  task_exits(const task_exits&) = delete;
  task_exits& operator=(const task_exits&) = delete;

  // Waits for the child PID to end, taking the ends of processes as they
  // come, so that a busy machine's cannot fill the socket meanwhile: its
  // wait status. MEANWHILE, if given, is called every 50 ms at most.
  int wait_for(pid_t pid, const std::function<void()>& meanwhile = {});

  struct ended {
    pid_t pid, parent;
    std::string name;
    double cpu_ms;  // Its time on a CPU, as it began to end.
  };

  // PID and the processes below it that have ended; they are not counted
  // again.
  std::vector<ended> take_tree(pid_t pid);

  // Forgets the ends of every process that has ended so far: those of no
  // tree that is still to be counted.
  void forget();

 private:
  void take();

  // First: should the rest fail, the setting is put back all the same.
  delay_accounting_on accounting_;
  bannerpeek::unique_fd fd_;
  std::uint16_t family_ = 0;
  std::vector<ended> ended_;
};

}  // namespace bench
