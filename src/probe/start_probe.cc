#include "probe/start_probe.h"

#include <unistd.h>

#include "common/warn.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  std::string line = target.port ? "exec telnet $HOST $PORT" : "exec telnet $HOST";
  return line + " &>" + shell_quote(capture_path);
}

void start_probe(const check_target& target, const scratch_files& files) {
  const std::string line = probe_command(target, files.capture.path());
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child owns none of the driver's resources: _exit skips every
    // destructor, atexit handler and stdio flush of the parent's.
    run_shell(line);
    ::_exit(0);
  }
  if (pid < 0)
    warn("cannot fork");
}

}  // namespace bannerpeek
