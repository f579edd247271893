#include "probe/start_probe.h"

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

#include "common/children.h"
#include "common/interruption.h"
#include "common/warn.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// Ctrl-C, hangups and the like are telnet's business, and the driver's;
// the probe process must outlive them all to end its telnet when told.
extern "C" void outlive(int /*signo*/) {}

// The shell that becomes telnet, a child of the probe process that dies
// with it, should the probe process be killed.
pid_t start_telnet(const std::string& line) {
  const pid_t probe = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != probe)
      ::_exit(127);
    exec_shell(line);
  }
  if (pid < 0)
    warn("cannot fork");
  return pid;
}

// What a driver that is gone left to do: the terminal as it was, and no
// scratch file.
void clean_up_after_driver(const std::string& capture, const std::string& pids,
                           const std::optional<terminal_state>& terminal) {
  if (terminal)
    terminal->restore();
  ::unlink(pids.c_str());
  ::unlink(capture.c_str());
}

// The probe process. It owns none of the driver's resources: _exit skips
// every destructor, atexit handler and stdio flush of the driver's.
[[noreturn]] void run_probe(const std::string& line, const probe_link& link,
                            const scratch_files& files,
                            const std::optional<terminal_state>& terminal) {
  become_subreaper();
  catch_ending_signals(outlive);
  catch_unless_ignored(SIGPIPE, outlive);  // A message to a closed stderr.
  const pid_t telnet = start_telnet(line);
  link.send({probe_word::telnet_started, telnet});
  std::optional<probe_message> word = link.receive();
  end_children(telnet);
  if (word && word->word == probe_word::end_telnet) {
    link.send({probe_word::telnet_ended});
    word = link.receive();
  }
  if (!word || word->word != probe_word::dismissed)
    clean_up_after_driver(files.capture.path(), files.pids.path(), terminal);
  ::_exit(0);
}

}  // namespace

std::string probe_command(const check_target& target,
                          const std::string& capture_path) {
  std::string line =
      target.port ? "exec telnet -- $HOST $PORT" : "exec telnet -- $HOST";
  return line + " &>" + shell_quote(capture_path);
}

probe_process start_probe(const check_target& target,
                          const scratch_files& files,
                          const std::optional<terminal_state>& terminal) {
  const std::string line = probe_command(target, files.capture.path());
  std::optional<probe_link> link = probe_link::create();
  if (!link)
    return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    link->keep_probe_end();
    run_probe(line, *link, files, terminal);
  }
  if (pid < 0) {
    warn("cannot fork");
    return {};
  }
  link->keep_driver_end();
  return probe_process(pid, std::move(*link));
}

}  // namespace bannerpeek
