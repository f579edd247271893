// run_times: the whole time on a CPU of each process named bannerpeek, from
// its fork to its very end, summed from the scheduler's own
// accounting (tracefs). taskstats(4) are sent as a process begins to end,
// and miss its last slice, freeing its memory and closing its files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/unique_fd.h"

namespace bench {

class run_times {
 public:
  // A tracing instance of the bench's own, recording from now on; tracefs
  // is mounted for this process alone where the machine has not mounted
  // it. The bench stops (and says why) where it cannot.
  run_times();
  run_times(const run_times&) = delete;
  run_times& operator=(const run_times&) = delete;

  // The time in milliseconds that PID, a process named bannerpeek that has
  // ended, spent on a CPU; it is not counted again.
  double take_ms(pid_t pid);

  // Forgets every process counted so far; the bench stops where the
  // accounting of any was lost.
  void forget();

 private:
  // A tracing instance of its own, removed as it is dropped, even where
  // the bench stops before it records.
  class instance {
   public:
    instance();
    ~instance();
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
  };

  void take();
  void record(std::string_view text);

  instance instance_;  // First: it outlives the pipe that reads it.
  bannerpeek::unique_fd pipe_;
  std::string partial_;  // A line that a read cut short.
  std::map<pid_t, std::uint64_t> ns_;
};

}  // namespace bench
