// task_exits: the CPU time of every process that ends while it listens, as
// the kernel accounts for it at the process's end (taskstats(4)), so that
// processes that are not the listener's children count, and count whole.
#pragma once

#include <map>
#include <string>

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
  // Listens on every CPU, with the kernel's delay accounting on until it
  // is destroyed; the bench stops (and says why) where it cannot.
  task_exits();
  ~task_exits();
  task_exits(const task_exits&) = delete;
  task_exits& operator=(const task_exits&) = delete;

  // The time on a CPU, in milliseconds, of the processes that ended since
  // the last call, summed by their names.
  std::map<std::string, double> cpu_ms_by_name();

 private:
  // First: should the rest fail, the setting is put back all the same.
  delay_accounting_on accounting_;
  int fd_ = -1;
  int family_ = 0;
};

}  // namespace bench
