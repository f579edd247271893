// line_runner: what runs the command lines of a run's steps, one at a time.
//
// The steps say which line runs and what its result means; the runner (the
// worker, in a run) starts it, waits for it, and may cut it short.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace bannerpeek {

class line_runner {
 public:
  // Runs COMMAND_LINE with bash and gives its wait status.
  virtual int run(const std::string& command_line) = 0;

  // The same, with the line's standard output caught: each piece of it goes
  // to SHOW as it comes.
  virtual int run_caught(const std::string& command_line,
                         const std::function<void(std::string_view)>& show) = 0;

 protected:
  line_runner() = default;
  ~line_runner() = default;
  line_runner(const line_runner&) = default;
  line_runner& operator=(const line_runner&) = default;
};

}  // namespace bannerpeek
