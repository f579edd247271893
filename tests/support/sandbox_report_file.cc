/*
 * Takes the last readings once the program is over, runs the --after command, writes the report
 * and then ends every process but init. The readings come first so that the command cannot change
 * them. The decoy lines are written last, during the killing, so the report stays open until then.
 */
#include "sandbox_report_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>

#include "sandbox_processes.h"
#include "sandbox_report.h"
#include "sandbox_system.h"

namespace sandbox {

namespace {

// The status as a shell gives it: the exit code, or 128 plus the signal, so SIGKILL (9) gives 137.
int shell_status(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Kills whatever is left but init, noting the decoys among it, and
// collects it all.
void end_everything(pid_t program, std::ostream& out) {
  for (const process& p : live_processes()) {
    if (p.pid == 1)
      continue;
    // Ids are given out in turn, so one below the program's was started before it.
    if (p.pid < program)
      out << sandbox_report::decoy << " " << p.pid << " " << p.comm << "\n";
    ::kill(p.pid, SIGKILL);
  }
  // Runs until no child remains; a wait that a signal interrupts is tried again.
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {}
}

}  // namespace

int write_report(const options& opts, const terminal& t, pid_t program,
                 const watch& w, const termios& modes_before,
                 const process_limit& limit) {
  // Read before --after runs, whose own processes would raise it.
  long last_pid = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last_pid;
  const bool kept = modes_kept(t, modes_before);
  bool nonblock = (::fcntl(t.slave, F_GETFL) & O_NONBLOCK) != 0;
  std::vector<process> left = left_by(program);
  if (!opts.after.empty())
    run_on_terminal(opts.after, t);

  namespace word = sandbox_report;
  std::ofstream out(opts.report);
  auto put = [&out](std::string_view name, auto... values) {
    out << name;
    ((out << " " << values), ...);
    out << "\n";
  };
  put(word::status, shell_status(w.status));
  if (WIFSIGNALED(w.status))
    put(word::signal, WTERMSIG(w.status));
  // WCOREDUMP means something only for a program that a signal ended.
  put(word::core, WIFSIGNALED(w.status) && WCOREDUMP(w.status));
  put(word::hwm, w.hwm);
  put(word::wall_ns, nanoseconds(w.start, w.end));
  put(word::cpu_ns, w.cpu_ns);
  put(word::interrupt_ns, w.interrupt_ns);
  // Counts the ids given out from the program's on, itself included: program 5 and last id 8 make
  // 4.
  put(word::processes, last_pid - program + 1);
  put(word::orphans, w.orphans);
  put(word::tty_nonblock, nonblock);
  put(word::tty_nonblock_meanwhile, w.nonblock_meanwhile);
  put(word::tty_modes_kept, kept);
  put(word::tty_modes_kept_at_exit, w.modes_kept_at_exit);
  put(word::stopped_in_background, w.stopped_in_background);
  put(word::held, w.held);
  put(word::overran, w.overran);
  put(word::pids_limited, limit.limited());
  for (const process& p : left)
    put(word::left, p.pid, p.comm);
  for (const std::string& orphan : w.orphan_names)
    put(word::orphan, orphan);
  end_everything(program, out);
  // A file that could not be opened also ends up here, after everything left has been killed all
  // the same.
  if (out.good())
    return 0;
  (void)std::fprintf(stderr, "sandbox: cannot write its report\n");
  return 125;
}

}  // namespace sandbox
