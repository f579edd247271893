#include "probe/start_probe.h"

#include <cerrno>
#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "common/interruption.h"
#include "common/warn.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// In the probe process: the shell that becomes telnet. It is waited for
// without being collected, so the id stays telnet's until the probe ends.
volatile std::sig_atomic_t telnet_pid = 0;

extern "C" void kill_telnet(int) {
  if (telnet_pid > 0)
    ::kill(telnet_pid, SIGKILL);
  ::_exit(0);
}

// Ctrl-C and hangups are telnet's business; the probe must outlive them to
// end its telnet when told.
extern "C" void outlive(int) {}

sigset_t only(int signo) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  return set;
}

// The probe process. It owns none of the driver's resources: _exit skips
// every destructor, atexit handler and stdio flush of the driver's.
[[noreturn]] void run_probe(const std::string& line) {
  catch_unless_ignored(SIGINT, outlive);
  catch_unless_ignored(SIGHUP, outlive);
  std::signal(SIGTERM, kill_telnet);
  // SIGTERM stays blocked, as the driver forked us, until telnet_pid is set.
  telnet_pid = spawn_shell(line);
  sigset_t term = only(SIGTERM);
  ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
  if (telnet_pid > 0) {
    siginfo_t info;
    while (::waitid(P_PID, telnet_pid, &info, WEXITED | WNOWAIT) != 0 &&
           errno == EINTR) {
    }
  }
  ::sigprocmask(SIG_BLOCK, &term, nullptr);
  ::_exit(0);
}

}  // namespace

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  std::string line =
      target.port ? "exec telnet -- $HOST $PORT" : "exec telnet -- $HOST";
  return line + " &>" + shell_quote(capture_path);
}

pid_t start_probe(const check_target& target, const scratch_files& files) {
  const std::string line = probe_command(target, files.capture.path());
  sigset_t term = only(SIGTERM), saved;
  ::sigprocmask(SIG_BLOCK, &term, &saved);
  pid_t pid = ::fork();
  if (pid == 0)
    run_probe(line);
  if (pid < 0)
    warn("cannot fork");
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
  return pid;
}

void end_probe(pid_t probe) {
  if (probe <= 0)
    return;
  // Never collected until now, the id cannot have passed to another process.
  ::kill(probe, SIGTERM);
  while (::waitpid(probe, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace bannerpeek
