// process_events: the forks, execs and ends of the processes of one tree,
// with the kernel's time of each, as its process connector tells them while
// this listens: the timeline of a run, process by process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/unique_fd.h"

namespace bench {

struct process_event {
  enum class kind { fork, exec, exit };
  kind what;
  std::uint64_t ns;  // CLOCK_MONOTONIC.
  pid_t pid;
  pid_t child;  // For a fork: the new process.
  std::string
      name;    // For an exec: what it became, as soon as it could be read.
  int status;  // For an end: its wait status.
};

class process_events {
 public:
  // Listens from now on; the bench stops (and says why) where it cannot.
  process_events();
  ~process_events();
  process_events(const process_events&) = delete;
  process_events& operator=(const process_events&) = delete;

  // Takes what has come, without waiting.
  void take();

  // The events of ROOT and the processes that it and theirs forked, in
  // order.
  std::vector<process_event> of_tree(pid_t root) const;

 private:
  bannerpeek::unique_fd fd_;
  std::vector<process_event> events_;
};

}  // namespace bench
