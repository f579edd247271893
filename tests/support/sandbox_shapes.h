// sandbox_shapes: step 5, the program started in the shape that a user may
// start it in (a job in the foreground or the background, a session of its
// own, another user's terminal...), with what a caller hands on to it.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "sandbox_options.h"
#include "sandbox_terminal.h"

namespace sandbox {

// A cgroup that lets its processes have so many at most, where the machine
// lets the sandbox make one: cgroup v1's pids hierarchy, or v2's, named
// NAME, which sandboxes side by side do not share.
class process_limit {
 public:
  process_limit(int most, const std::string& name);
  bool limited() const { return limited_; }

  // In the forked program: joins the group.
  void join() const;

  // Once every process in it has been collected.
  void remove() const;

 private:
  bool make(const std::string& dir, int most);

  std::string dir_;
  bool limited_ = false;
};

struct started {
  pid_t program;
  std::optional<pid_t> held;  // As --hold says.
  std::optional<int> ended;   // The program's wait status, ended first.
};

// Starts the program as OPTS say, on T, within LIMIT; with --hold, follows
// it to its keeper, or on to its worker, and holds that.
started start_program(const options& opts, const terminal& t,
                      const process_limit& limit);

}  // namespace sandbox
