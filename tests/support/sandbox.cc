// sandbox: runs one program as a person would from a terminal of its own,
// and reports what the program left behind.
//
//   sandbox --vartmp DIR --report FILE [OPTION...] -- PROGRAM [ARG...]
//
// A run in the sandbox goes through these steps:
//
//  1. Namespaces. The sandbox unshares PID, mount and UTS namespaces (and
//     a network namespace with --no-network, with no way out, not even
//     loopback), in a user namespace of its own when it is not root, names
//     the host "localhost", so that a lookup of its own name asks no name
//     server, and forks init of the new PID namespace: nothing the program
//     kills can lie outside it, and init sees every process that the
//     program leaves.
//  2. Mounts. Every mount is made private. In a chroot, where / is no mount
//     point, the mount that holds it cannot be: there the sandbox goes on
//     only once a test mount shows that nothing it mounts is seen outside.
//     /proc is the namespace's own, and DIR is mounted over /var/tmp, or
//     --vartmp-mode makes /var/tmp read-only, full (no inode left),
//     without room (noroom: files can be made, but hold no byte), missing,
//     writable by anyone without the sticky bit (unsticky), another user's
//     (foreign), writable by another user through an ACL entry (acl), the
//     same in an ACL larger than a page (largeacl), or a link to a folder
//     under another user's (linked).
//  3. Terminal. Init opens a new pseudo-terminal and becomes the leader of
//     its session, with the terminal as controlling terminal.
//  4. Before. --before runs a bash command on the terminal, as a job of its
//     own, in the working folder (--chdir); whatever it leaves running is a
//     decoy, which the program must leave alone.
//  5. Program. PROGRAM starts as the terminal's foreground job, with the
//     terminal as standard input (unless --stdin null), and as standard
//     output too with --stdout-tty, else the sandbox's own standard output,
//     the sandbox's standard error, less the descriptor that --close
//     closes. --transcript FILE gets all that the terminal is sent.
//     It starts in the shape a user may start it in:
//       --no-ctty     in a session of its own, without a controlling
//                     terminal, although its standard input is still the
//                     terminal (setsid);
//       --foreign-tty on a terminal whose name it may not open, as another
//                     user's after su: the terminal's mode is 0, and the
//                     program runs without capabilities;
//       --other-ctty  with another terminal as its session's controlling
//                     terminal than the one on its standard input, whose
//                     modes it must leave as they were too;
//       --session-leader  as the leader of a session of its own, the
//                     terminal its controlling terminal, so that no shell
//                     above can continue a job of its that stops (ssh -t,
//                     xterm -e);
//       --terminal-free  in a session of its own, the terminal let go of
//                     by init's session, for one that the program makes
//                     to take (setsid -c);
//       --no-proc     with a /proc that lists nothing, in mounts of its
//                     own (as in a chroot without one);
//       --background  as a job in the background (&), brought to the
//                     foreground once it has stopped on the terminal (fg),
//                     and let go again while any of it stands stopped.
//     --block and --ignore block or ignore a signal for it, as a caller
//     may; --pids-max N lets it and its descendants have N processes at
//     most, where a cgroup allows. It may write no core image, unless
//     --cores lifts that limit.
//  6. Watch. Init drains the terminal, collects whatever is orphaned to it,
//     notes whether the terminal's open file description is ever
//     non-blocking, and
//     interrupts the program as each --interrupt says, in their order,
//     until PROGRAM ends; at that moment it looks at the terminal's modes,
//     as a shell taking the terminal back would, and lets go on any process
//     that an interruption stopped. With --hold, it first follows the
//     program to its fork of the keeper, and holds it there, or to its
//     keeper, or on to its worker, and holds that (sandbox_hold.h); with
//     --fail ERRNO (after --hold), the call that it holds at fails with
//     ERRNO.
//     A program still running after a minute (--deadline SECONDS) is
//     killed, with all it started.
//  7. Grace. What the program started has up to a second (--grace SECONDS)
//     to end. A process that --hold holds when the program ends is held
//     that long for the interruptions still to come, then let go.
//  8. Report. --after runs a bash command on the terminal; then FILE gets
//     the report below, and init kills whatever is left and ends, taking
//     the namespace with it.
//
// --interrupt [TARGET:]WHAT@WHEN, once or more: each comes in its turn,
// once the one before it has come:
//   WHAT    ctrl-c, ctrl-\ or ctrl-z, typed on the terminal (what comes
//           next waits, a second at the most, until the key's signal has
//           reached a process of the program's); a signal
//           (INT, TERM, HUP, QUIT, USR1, USR2, ALRM, VTALRM, XCPU, RTMIN,
//           KILL, STOP, CONT); suspend-then-SIGNAL: Ctrl-Z typed, and once
//           the program has stopped, the terminal taken back and modes of
//           the sandbox's own set (which the program must then leave as
//           they are), SIGNAL and then SIGCONT sent to the job, as bash does
//           for "kill %1"; or suspend-as-dash-then-SIGNAL: the same, but
//           the terminal taken back in whatever modes it is in, as dash
//           does.
//   TARGET  (none) the program; job: its process group; driver: the first
//           process named bannerpeek whose parent is not; keeper: the
//           driver's child named bannerpeek; worker: the keeper's;
//           stopped: each process of the program's that stands stopped,
//           but one that --hold holds; held: the one that it holds.
//   WHEN    SECONDS after the program's start; "trigger": once something
//           writes to the FIFO that --trigger PATH makes, "trigger:N" once
//           N writes of a byte each have come there; "held": once
//           --hold holds what it names (which goes on once every
//           interruption is done, what they killed has ended, and what
//           they sent has reached it as a signal pending); "filled": once
//           /var/tmp holds files; "emptied": once it holds none, having held
//           some; "modes-changed": once the terminal's modes are no longer
//           those it had before the program; "write-blocked": once a
//           process of the program's waits in a write to its standard
//           output; "keeper-pending": once a signal waits for the keeper;
//           "driver-idle": once none waits for the driver; "worker-gone":
//           once the worker, as the first interruption found it, has
//           ended.
//
// The report: "status N" (N as a shell gives it in $?), "signal N" when a
// signal ended the program, "core 1" when that wrote a core image, "hwm KB" for
// its peak resident memory, "wall_ns" and "cpu_ns" for its wall time and its
// own CPU time, "interrupt_ns" for when the first interruption came,
// "processes N" for how many processes it and its descendants
// started, itself included, "orphans N" for how many of those were left for
// init to collect, "tty_nonblock", "tty_nonblock_meanwhile", "tty_modes_kept"
// and "tty_modes_kept_at_exit" (0 or 1) for whether the terminal is
// non-blocking after the grace and was so at any moment of the run, and
// whether it is still set as it was before the program, after the grace and
// when the program ended, "stopped_in_background", "held", "overran" and
// "pids_limited" (0 or 1) for whether those came to pass, "left PID COMM"
// for each process of the program's still alive after the grace, and
// "orphan PID COMM" for each of those that init collected, and "decoy PID
// COMM" for each decoy.
//
// Each step has a file of its own: sandbox_options (the flags),
// sandbox_namespaces (1 and 2), sandbox_terminal (3 and 4), sandbox_shapes
// (5), sandbox_watch (6 and 7, with sandbox_processes), sandbox_report_file
// (8); sandbox_hold holds all that the sandbox knows of bannerpeek itself.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sandbox_namespaces.h"
#include "sandbox_options.h"
#include "sandbox_report_file.h"
#include "sandbox_shapes.h"
#include "sandbox_system.h"
#include "sandbox_terminal.h"
#include "sandbox_watch.h"

namespace {

using namespace sandbox;

// Init of the namespace: steps 2 to 8.
int run_as_init(const options& opts, pid_t outside, const std::string& cgroup) {
  set_up_mounts(opts, outside);
  const terminal t = open_terminal(opts.other_ctty);
  open_transcript(opts);
  if (!opts.before.empty())
    run_on_terminal(opts.before, t);
  termios modes_before;
  if (::tcgetattr(t.slave, &modes_before) != 0)
    die("cannot read the terminal");
  const int trigger = open_trigger(opts);
  if (opts.foreign_tty && ::fchmod(t.slave, 0) != 0)
    die("cannot bar the terminal's name");
  const process_limit limit(opts.pids_max, cgroup);
  wake_at_each_end(opts);

  watch w;
  ::clock_gettime(CLOCK_MONOTONIC, &w.start);
  const started s = start_program(opts, t, limit);
  if (opts.shell)
    act_as_shell(t, modes_before, s.program);
  watch_program(opts, t, s, modes_before, trigger, w);
  give_grace(opts, t, s.program, w);
  const int status = write_report(opts, t, s.program, w, modes_before, limit);
  limit.remove();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const options opts = parse(argc, argv);
  const pid_t outside = ::getppid();
  // Named after the sandbox, as sandboxes side by side need one each.
  const std::string cgroup = "bannerpeek-sandbox-" + std::to_string(::getpid());
  unshare_namespaces(opts);
  pid_t init = ::fork();
  if (init < 0)
    die("cannot fork");
  if (init == 0) {
    // Should the sandbox itself be killed (a test's timeout), its namespace
    // goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::exit(run_as_init(opts, outside, cgroup));
  }
  int status;
  while (::waitpid(init, &status, 0) < 0)
    if (errno != EINTR)
      die("cannot wait");
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  (void)std::fprintf(stderr, "sandbox: its first process was killed by %s\n",
                     ::strsignal(WTERMSIG(status)));
  return 125;
}
