// plain_runner: a line_runner for tests of the steps: each line runs with
// bash, as a run's would, to its end; a caught line's output is shown as it
// comes.
#pragma once

#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run_line.h"
#include "shell/environment.h"
#include "shell/line_runner.h"
#include "shell/run_shell.h"

namespace test_support {

class plain_runner final : public bannerpeek::line_runner {
 public:
  int run(const std::string& command_line) override {
    return run_line(command_line);
  }

  int run_caught(const std::string& command_line,
                 const std::function<void(std::string_view)>& show) override {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
      return bannerpeek::cannot_run_status;
    const pid_t pid = bannerpeek::spawn_shell(
        command_line, -1, bannerpeek::channel_entries(), ends[1]);
    ::close(ends[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;)
      show(std::string_view(buf, static_cast<size_t>(n)));
    ::close(ends[0]);
    int status = bannerpeek::cannot_run_status;
    if (pid > 0)
      ::waitpid(pid, &status, 0);
    return status;
  }
};

}  // namespace test_support
