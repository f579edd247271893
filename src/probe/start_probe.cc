#include "probe/start_probe.h"

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "probe/capture_limits.h"
#include "shell/environment.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// The device of the terminal that FD is open on, however it was opened:
// through /dev/tty, the file's own device is not the terminal's.
std::optional<unsigned> terminal_device(int fd) {
  unsigned device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) != 0)
    return std::nullopt;
  return device;
}

// Standard input anew, on the same terminal: by the terminal's name, or,
// where the user may not open that (another user's terminal, as after su),
// as the controlling terminal, if that is the same one. Where neither
// opens the same terminal, telnet keeps the inherited description.
void take_own_terminal() {
  const std::optional<unsigned> terminal = terminal_device(STDIN_FILENO);
  if (!terminal)
    return;
  const char* name = ::ttyname(STDIN_FILENO);
  for (const char* path : {name, "/dev/tty"}) {
    if (path == nullptr)
      continue;
    const unique_fd own(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (own && terminal_device(own.get()) == terminal) {
      (void)::dup2(own.get(), STDIN_FILENO);  // Else the inherited one.
      return;
    }
  }
}

// What telnet writes reaches the file only up to the capture's limits: a
// write beyond fails, SIGXFSZ being ignored so that it neither ends telnet
// nor has a core image written.
void cap_what_telnet_writes(const capture_limits& limits) {
  rlimit size{};
  if (::getrlimit(RLIMIT_FSIZE, &size) == 0) {
    size.rlim_cur = static_cast<rlim_t>(limits.telnet);
    (void)::setrlimit(RLIMIT_FSIZE, &size);  // Within the hard limit.
  }
  (void)std::signal(SIGXFSZ, SIG_IGN);  // Valid arguments: it cannot fail.
}

// In the forked child: the shell that becomes telnet, dying with PARENT.
[[noreturn]] void become_telnet(const std::string& command_line, pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
    ::_exit(127);
  take_own_terminal();
  cap_what_telnet_writes(capture_limits::now());
  exec_shell(command_line, channel_entries());
}

}  // namespace

std::string telnet_command(const check_target& target) {
  return target.port ? "exec telnet -- $HOST $PORT" : "exec telnet -- $HOST";
}

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  return telnet_command(target) + " &>" + shell_quote(capture_path);
}

std::optional<pid_t> start_probe(const check_target& target,
                                 const scratch_files& files) {
  const std::string command_line = probe_command(target, files.capture.path());
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    become_telnet(command_line, self);
  if (pid < 0)
    return std::nullopt;
  return pid;
}

}  // namespace bannerpeek
