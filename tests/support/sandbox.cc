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
//     missing, writable by anyone without the sticky bit (unsticky),
//     another user's (foreign), or writable by another user through an ACL
//     entry (acl).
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
//     program to its keeper, or on to its worker, and holds that
//     (sandbox_hold.h); with --fail ERRNO (after --hold), the call that it
//     holds at fails with ERRNO.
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
//   WHAT    ctrl-c, ctrl-\ or ctrl-z, typed on the terminal; a signal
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
//           those it had before the program; "write-blocked": once a process of
//           the program's waits in a write to its standard output.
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
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "sandbox_hold.h"
#include "sandbox_report.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  (void)std::fprintf(stderr, "sandbox: %s: %s\n", what.c_str(),
                     std::strerror(errno));
  std::exit(125);
}

int signal_named(const std::string& name) {
  static const std::map<std::string, int> signals = {
      {"INT", SIGINT},   {"TERM", SIGTERM},     {"HUP", SIGHUP},
      {"QUIT", SIGQUIT}, {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
      {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM}, {"XCPU", SIGXCPU},
      {"KILL", SIGKILL}, {"CHLD", SIGCHLD},     {"STOP", SIGSTOP},
      {"CONT", SIGCONT}};
  if (name == "RTMIN")
    return SIGRTMIN;
  auto it = signals.find(name);
  if (it == signals.end()) {
    errno = EINVAL;
    die("unknown signal " + name);
  }
  return it->second;
}

int errno_named(const std::string& name) {
  static const std::map<std::string, int> errnos = {
      {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}, {"EPERM", EPERM}};
  auto it = errnos.find(name);
  if (it == errnos.end()) {
    errno = EINVAL;
    die("unknown errno " + name);
  }
  return it->second;
}

enum class when {
  after_seconds,
  trigger,
  held,
  filled,
  emptied,
  modes_changed,
  write_blocked
};

struct interruption {
  std::string target;  // "", "job", "driver", "keeper" or "worker".
  std::string what;    // "ctrl-c", "ctrl-\", "suspend-then-SIG" or "SIG".
  when comes = when::after_seconds;
  double at = 0;      // Seconds after the start, for when::after_seconds.
  long triggers = 1;  // How many, for when::trigger.
};

struct options {
  std::string vartmp, report, chdir, vartmp_mode = "bind";
  bool stdin_tty = true, no_ctty = false, no_network = false, cores = false;
  bool shell = false, foreign_tty = false, background = false;
  bool other_ctty = false, stdout_tty = false, session_leader = false;
  int pids_max = 0;
  std::optional<sandbox::hold_point> hold;
  std::vector<interruption> interrupts;
  std::string trigger, transcript;
  double grace = 1;
  double deadline = 60;
  std::string before, after;
  std::vector<int> close_fds, block, ignore;
  std::vector<char*> program;
};

[[noreturn]] void usage() {
  (void)std::fprintf(
      stderr,
      "usage: sandbox --vartmp DIR --report FILE [--chdir DIR] "
      "[--stdin tty|null] [--vartmp-mode MODE] "
      "[--interrupt [TARGET:]WHAT@WHEN] [--trigger FIFO] "
      "[--before CMD] [--after CMD] [--close FD] [--block SIG] "
      "[--ignore SIG] [--grace S] [--deadline S] [--no-ctty] [--foreign-tty] "
      "[--background] [--other-ctty] [--session-leader] [--stdout-tty] "
      "[--transcript FILE] "
      "[--pids-max N] "
      "[--hold keeper@clone|keeper@reaped|keeper@sent:N|worker@clone:N|"
      "worker@spawned:N] [--fail ENOMEM|EAGAIN|EPERM] "
      "[--no-network] [--cores] [--shell] -- PROGRAM [ARG...]\n");
  std::exit(125);
}

interruption parse_interruption(const std::string& value) {
  interruption i;
  const size_t at = value.rfind('@');
  if (at == std::string::npos)
    usage();
  i.what = value.substr(0, at);
  for (const char* target :
       {"job", "driver", "keeper", "worker", "stopped", "held"}) {
    const std::string prefix = std::string(target) + ":";
    if (i.what.rfind(prefix, 0) == 0) {
      i.target = target;
      i.what.erase(0, prefix.size());
    }
  }
  static const std::map<std::string, when> named = {
      {"trigger", when::trigger},
      {"held", when::held},
      {"filled", when::filled},
      {"emptied", when::emptied},
      {"modes-changed", when::modes_changed},
      {"write-blocked", when::write_blocked}};
  std::string comes = value.substr(at + 1);
  if (comes.rfind("trigger:", 0) == 0) {
    i.triggers = std::stol(comes.substr(8));
    comes = "trigger";
  }
  if (auto it = named.find(comes); it != named.end())
    i.comes = it->second;
  else
    i.at = std::stod(comes);
  return i;
}

// Sets what FLAG names to VALUE; false for no such flag.
bool set_option(options& opts, const std::string& flag,
                const std::string& value) {
  const std::map<std::string, std::string*> texts = {
      {"--vartmp", &opts.vartmp},   {"--report", &opts.report},
      {"--chdir", &opts.chdir},     {"--vartmp-mode", &opts.vartmp_mode},
      {"--before", &opts.before},   {"--after", &opts.after},
      {"--trigger", &opts.trigger}, {"--transcript", &opts.transcript},
  };
  if (auto it = texts.find(flag); it != texts.end())
    *it->second = value;
  else if (flag == "--stdin")
    opts.stdin_tty = value == "tty";
  else if (flag == "--close")
    opts.close_fds.push_back(std::stoi(value));
  else if (flag == "--block")
    opts.block.push_back(signal_named(value));
  else if (flag == "--ignore")
    opts.ignore.push_back(signal_named(value));
  else if (flag == "--grace")
    opts.grace = std::stod(value);
  else if (flag == "--deadline")
    opts.deadline = std::stod(value);
  else if (flag == "--pids-max")
    opts.pids_max = std::stoi(value);
  else if (flag == "--hold" && sandbox::hold_point::parse(value))
    opts.hold = sandbox::hold_point::parse(value);
  else if (flag == "--fail" && opts.hold)
    opts.hold->fails_with = errno_named(value);
  else if (flag == "--interrupt")
    opts.interrupts.push_back(parse_interruption(value));
  else
    return false;
  return true;
}

// The flags that take no value.
bool set_flag(options& opts, const std::string& flag) {
  const std::map<std::string, bool*> flags = {
      {"--no-ctty", &opts.no_ctty},
      {"--no-network", &opts.no_network},
      {"--cores", &opts.cores},
      {"--shell", &opts.shell},
      {"--foreign-tty", &opts.foreign_tty},
      {"--background", &opts.background},
      {"--other-ctty", &opts.other_ctty},
      {"--stdout-tty", &opts.stdout_tty},
      {"--session-leader", &opts.session_leader},
  };
  auto it = flags.find(flag);
  if (it == flags.end())
    return false;
  *it->second = true;
  return true;
}

options parse(int argc, char* argv[]) {
  options opts;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string flag = argv[i];
    if (!set_flag(opts, flag) &&
        (i + 1 >= argc || !set_option(opts, flag, argv[++i])))
      usage();
  }
  if (i + 1 >= argc || opts.vartmp.empty() || opts.report.empty())
    usage();
  const bool on_trigger = std::any_of(
      opts.interrupts.begin(), opts.interrupts.end(),
      [](const interruption& each) { return each.comes == when::trigger; });
  if (on_trigger && opts.trigger.empty())
    usage();
  for (++i; i < argc; ++i)
    opts.program.push_back(argv[i]);
  opts.program.push_back(nullptr);
  return opts;
}

// Step 1: the namespaces, in a user namespace of its own when not root, so
// that anyone may run the tests.

void write_file(const char* path, std::string_view text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  if (!file)
    die(std::string("cannot write ") + path);
}

void unshare_namespaces(const options& opts) {
  int namespaces = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS;
  if (opts.no_network)
    namespaces |= CLONE_NEWNET;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0)
    namespaces |= CLONE_NEWUSER;
  if (::unshare(namespaces) != 0)
    die("cannot make namespaces");
  if (uid != 0) {
    // Root inside, the user outside: what the run creates is the user's.
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
  }
  // Telnet looks its own host name up as it starts: under this one, it
  // finds it in /etc/hosts, and asks no name server.
  const std::string_view name = "localhost";
  if (::sethostname(name.data(), name.size()) != 0)
    die("cannot name the host");
}

// Step 2: the mounts.

// A process outside the new namespaces, whose mounts show what leaks out.
pid_t outside = 0;

// The mount points that this process can see, from /proc/self/mountinfo.
std::vector<std::string> visible_mount_points() {
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
    std::istringstream fields(line);
    std::string skipped;
    std::string point;
    if (fields >> skipped >> skipped >> skipped >> skipped >> point)
      points.push_back(point);
  }
  return points;
}

// Whether a mount made here is seen outside: whether the mount that holds
// / shares its mounts with the namespace the sandbox came from.
bool mounts_leak_out() {
  char dir[] = "/tmp/sandbox-mount.XXXXXX";
  if (::mkdtemp(dir) == nullptr)
    die("cannot make a folder in /tmp");
  if (::mount("tmpfs", dir, "tmpfs", 0, "size=4k") != 0)
    die("cannot mount a tmpfs");
  std::ifstream info("/proc/" + std::to_string(outside) + "/mountinfo");
  bool seen = false;
  for (std::string line; std::getline(info, line);)
    seen = seen || line.find(std::string(" ") + dir + " ") != std::string::npos;
  ::umount(dir);
  ::rmdir(dir);
  return seen;
}

void make_mounts_private() {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
    return;
  if (errno != EINVAL)
    die("cannot make / private");
  // In a chroot, / is no mount point, and the mount that holds it lies
  // outside: only the mounts that can be seen are made private. The rest
  // is safe only where that mount shares nothing with the outside.
  for (const std::string& point : visible_mount_points())
    ::mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr);
  if (mounts_leak_out()) {
    errno = EINVAL;
    die("/ is no mount point, and the mount that holds it is shared: bind "
        "the root onto itself first");
  }
}

constexpr uid_t nobody = 65534;

// Mode 0755, and an ACL entry that lets NOBODY write all the same.
void let_another_user_write(const std::string& dir) {
  struct entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const std::uint32_t none = 0xffffffff;
  const entry entries[] = {{0x01, 7, none},  // The owner.
                           {0x02, 7, nobody},
                           {0x04, 5, none},   // The owning group.
                           {0x10, 7, none},   // The mask.
                           {0x20, 5, none}};  // Others.
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
  if (::chmod(dir.c_str(), 0755) != 0 ||
      ::setxattr(dir.c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                 0) != 0)
    die("cannot let another user write to " + dir);
}

void mount_vartmp(const options& opts) {
  const std::string& mode = opts.vartmp_mode;
  if (mode == "missing") {
    if (::mount("tmpfs", "/var", "tmpfs", 0, "mode=755") != 0)
      die("cannot hide /var");
    return;
  }
  if (mode == "full") {
    if (::mount("tmpfs", "/var/tmp", "tmpfs", 0, "mode=1777,nr_inodes=1") != 0)
      die("cannot mount a full /var/tmp");
    return;
  }
  // As a /var/tmp that anyone may write to and rename in; that another
  // user owns, and may rename and unlink in, sticky as it is; or that an
  // ACL lets another user write to.
  if (mode == "unsticky" && ::chmod(opts.vartmp.c_str(), 0777) != 0)
    die("cannot change the mode of " + opts.vartmp);
  if (mode == "foreign" && ::chown(opts.vartmp.c_str(), nobody, -1) != 0)
    die("cannot give " + opts.vartmp + " away");
  if (mode == "acl")
    let_another_user_write(opts.vartmp);
  if (::mount(opts.vartmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) != 0)
    die("cannot mount " + opts.vartmp + " on /var/tmp");
  if (mode == "readonly" &&
      ::mount(nullptr, "/var/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr) != 0)
    die("cannot make /var/tmp read-only");
}

void set_up_mounts(const options& opts) {
  make_mounts_private();
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
    die("cannot mount /proc");
  mount_vartmp(opts);
  if (!opts.chdir.empty() && ::chdir(opts.chdir.c_str()) != 0)
    die("cannot enter " + opts.chdir);
}

// Step 3: the terminal.

struct terminal {
  int master = -1, slave = -1;  // The program's standard input.
  // The session's controlling terminal: the same one, unless --other-ctty
  // makes it another, whose modes before the program are CTTY_MODES.
  int ctty_master = -1, ctty = -1;
  termios ctty_modes{};
};

// A new pseudo-terminal: its master's descriptor and its slave's.
std::pair<int, int> open_pseudo_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    die("cannot open a pseudo-terminal");
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0)
    die("cannot open a pseudo-terminal");
  winsize size{24, 80, 0, 0};
  ::ioctl(slave, TIOCSWINSZ, &size);
  return {master, slave};
}

terminal open_terminal(bool other_ctty) {
  terminal t;
  std::tie(t.master, t.slave) = open_pseudo_terminal();
  std::tie(t.ctty_master, t.ctty) =
      other_ctty ? open_pseudo_terminal() : std::pair{t.master, t.slave};
  if (::setsid() < 0)
    die("cannot start a session");
  if (::ioctl(t.ctty, TIOCSCTTY, 0) != 0 ||
      ::tcgetattr(t.ctty, &t.ctty_modes) != 0)
    die("cannot take the terminal");
  return t;
}

// Gives the terminal to process group PGID, as a shell does for a job.
// SIGTTOU is blocked meanwhile, so that a process in the background may do
// it too; every call here may be made in a signal handler.
void give_terminal(int tty, pid_t pgid) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t saved;
  ::sigprocmask(SIG_BLOCK, &ttou, &saved);
  ::tcsetpgrp(tty, pgid);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Step 4: a command on the terminal, as a job of its own, waited for.
void run_on_terminal(const std::string& command, const terminal& t) {
  pid_t pid = ::fork();
  if (pid < 0)
    die("cannot fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    give_terminal(t.ctty, ::getpid());
    ::dup2(t.slave, STDIN_FILENO);
    ::closefrom(STDERR_FILENO + 1);
    ::execl("/bin/bash", "bash", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      die("cannot wait");
  give_terminal(t.ctty, ::getpgrp());
}

// Step 5: the program.

// The sandbox's own id outside its namespace, for names of its own.
pid_t sandbox_pid = 0;

// A cgroup that lets its processes have so many at most, where the machine
// lets the sandbox make one: cgroup v1's pids hierarchy, or v2's.
class process_limit {
 public:
  explicit process_limit(int most) {
    if (most > 0)
      limited_ = make("/sys/fs/cgroup/pids", most) ||
                 make("/sys/fs/cgroup" + own_v2_group(), most);
  }
  bool limited() const { return limited_; }

  // In the forked program: joins the group.
  void join() const {
    if (limited_)
      write_file((dir_ + "/cgroup.procs").c_str(), "0");
  }

  // Once every process in it has been collected.
  void remove() const {
    if (limited_)
      ::rmdir(dir_.c_str());
  }

 private:
  static std::string own_v2_group() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
      if (line.rfind("0::", 0) == 0)
        return line.substr(3);
    }
    return "/no-v2-group";
  }

  bool make(const std::string& parent, int most) {
    const std::string dir =
        parent + "/bannerpeek-sandbox-" + std::to_string(sandbox_pid);
    if (::mkdir(dir.c_str(), 0755) != 0)
      return false;
    std::ofstream(parent + "/cgroup.subtree_control") << "+pids";
    std::ofstream max(dir + "/pids.max");
    max << most << std::flush;
    if (!max) {
      ::rmdir(dir.c_str());
      return false;
    }
    dir_ = dir;
    return true;
  }

  std::string dir_;
  bool limited_ = false;
};

// Every capability given up, for good: the program, though root, may open
// no file that its mode bars to it.
void drop_capabilities() {
  for (int cap = 0; cap < 64; ++cap)
    (void)::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);  // Past the last: EINVAL.
  if (::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0,
              0) != 0)
    die("cannot keep root from regaining capabilities");
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capset, &header, none) != 0)
    die("cannot give up capabilities");
}

// Where the program starts: a job in the foreground, a job in the
// background, or a session of its own.
void take_place(const options& opts, const terminal& t) {
  if (opts.no_ctty) {
    ::setsid();
    return;
  }
  if (opts.session_leader) {
    // The terminal, taken from init's session: no shell is above.
    if (::setsid() < 0 || ::ioctl(t.ctty, TIOCSCTTY, 1) != 0)
      die("cannot lead a session on the terminal");
    return;
  }
  ::setpgid(0, 0);
  if (!opts.background)
    give_terminal(t.ctty, ::getpid());
}

// What the caller hands on: the standard descriptors and no other, as a
// login session would; no core image unless --cores; the signals blocked
// and ignored as --block and --ignore say.
void hand_on(const options& opts, const terminal& t) {
  int in = opts.stdin_tty ? t.slave : ::open("/dev/null", O_RDONLY);
  ::dup2(in, STDIN_FILENO);
  if (opts.stdout_tty)
    ::dup2(t.slave, STDOUT_FILENO);
  ::closefrom(STDERR_FILENO + 1);
  rlimit cores = {0, 0};
  if (opts.cores)
    cores = {RLIM_INFINITY, RLIM_INFINITY};
  ::setrlimit(RLIMIT_CORE, &cores);
  for (int fd : opts.close_fds)
    ::close(fd);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signo : opts.block)
    sigaddset(&mask, signo);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  for (int signo : opts.ignore)
    (void)std::signal(signo, SIG_IGN);
}

[[noreturn]] void exec_program(const options& opts, const terminal& t,
                               const process_limit& limit, int go) {
  if (go >= 0)
    sandbox::wait_to_be_followed(go);
  limit.join();
  take_place(opts, t);
  hand_on(opts, t);
  if (opts.foreign_tty)
    drop_capabilities();
  ::execvp(opts.program[0], opts.program.data());
  (void)std::fprintf(stderr, "sandbox: cannot run %s: %s\n", opts.program[0],
                     std::strerror(errno));
  ::_exit(127);
}

// Step 6: watching the program.

struct process {
  pid_t pid, parent, group;
  std::string comm;
  bool stopped;
};

// Every process of the namespace that is alive, not a zombie.
std::vector<process> live_processes() {
  std::vector<process> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr)
    die("cannot open /proc");
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    char state = 0;
    int parent = 0;
    int group = 0;
    std::istringstream(line.substr(close + 1)) >> state >> parent >> group;
    if (state == 'Z')
      continue;
    found.push_back({std::stoi(name), parent, group,
                     line.substr(open + 1, close - open - 1), state == 'T'});
  }
  ::closedir(proc);
  return found;
}

int child_ended[2];

// With --shell: the program, the terminal and the shell's own modes, for
// the handler; and what it found, once the program has ended.
struct shell_state {
  pid_t program = 0;
  int tty = -1, ctty = -1;
  termios modes{};
  volatile std::sig_atomic_t ended = 0;
  int status = 0;
  bool modes_kept_at_exit = false;
};
shell_state shell;

bool modes_are(int tty, const termios& expected);

// What a job-control shell does the moment its job ends, in its SIGCHLD
// handler, as bash does: it collects the job, takes the terminal back, and
// keeps the modes it finds as its own when the job exited, or sets those
// it had when a signal ended the job. Every call here may be made in a
// signal handler.
void take_back() {
  int status = 0;
  if (shell.ended != 0 || ::waitpid(shell.program, &status, WNOHANG) <= 0)
    return;
  shell.modes_kept_at_exit = modes_are(shell.tty, shell.modes);
  give_terminal(shell.ctty, ::getpgrp());
  if (WIFSIGNALED(status))
    ::tcsetattr(shell.tty, TCSANOW, &shell.modes);
  shell.status = status;
  shell.ended = 1;
}

extern "C" void note_child_ended(int /*signo*/) {
  int saved = errno;
  if (shell.program > 0)
    take_back();
  [[maybe_unused]] ssize_t n = ::write(child_ended[1], "", 1);
  errno = saved;
}

// The CPU time that PID itself has used, not its children.
long cpu_time_ns(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long ns = 0;
  schedstat >> ns;
  return ns;
}

long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

double seconds_since(const timespec& start) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) +
         double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Whether the terminal TTY is set as EXPECTED says.
bool modes_are(int tty, const termios& expected) {
  termios now;
  return ::tcgetattr(tty, &now) == 0 && now.c_iflag == expected.c_iflag &&
         now.c_oflag == expected.c_oflag && now.c_cflag == expected.c_cflag &&
         now.c_lflag == expected.c_lflag &&
         std::memcmp(now.c_cc, expected.c_cc, sizeof now.c_cc) == 0;
}

// Whether a process of the program's (whose id is PROGRAM) waits in a
// write(2) to its standard output, as /proc/PID/syscall shows it: the
// call's number, then its arguments.
bool writes_blocked(pid_t program) {
  const std::string call = std::to_string(SYS_write) + " 0x1 ";
  for (const process& p : live_processes()) {
    if (p.pid < program)
      continue;
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/syscall");
    std::string line;
    if (std::getline(in, line) && line.rfind(call, 0) == 0)
      return true;
  }
  return false;
}

// Whether the terminal is set as EXPECTED says, and another controlling
// terminal, if there is one, as it was before the program.
bool modes_kept(const terminal& t, const termios& expected) {
  return modes_are(t.slave, expected) &&
         (t.ctty == t.slave || modes_are(t.ctty, t.ctty_modes));
}

// The process that TARGET names, or 0.
pid_t find_target(const std::string& target, pid_t program) {
  if (target.empty())
    return program;
  if (target == "job")
    return -program;  // The program leads its process group.
  const std::vector<process> processes = live_processes();
  auto named = [&](pid_t pid) {
    return std::any_of(processes.begin(), processes.end(), [&](const auto& p) {
      return p.pid == pid && p.comm == "bannerpeek";
    });
  };
  auto child_of = [&](pid_t parent) {
    auto child =
        std::find_if(processes.begin(), processes.end(), [&](const process& p) {
          return p.parent == parent && p.comm == "bannerpeek";
        });
    return child == processes.end() ? 0 : child->pid;
  };
  auto driver =
      std::find_if(processes.begin(), processes.end(), [&](const process& p) {
        return p.comm == "bannerpeek" && !named(p.parent);
      });
  if (driver == processes.end())
    return 0;
  if (target == "driver")
    return driver->pid;
  const pid_t keeper = child_of(driver->pid);
  return target == "keeper" || keeper == 0 ? keeper : child_of(keeper);
}

// What a shell does for Ctrl-Z and then "kill -SIGNAL %1": the job stops,
// the shell takes the terminal back and, as bash does, sets modes of its
// own (here, as before the program but for another erase character), then
// signals the job and lets it go on. Those modes are the terminal's
// owner's from then on: the program must leave them. A shell that sets no
// modes (AS_DASH) takes the terminal back in whatever modes it finds,
// which must then be those from before the program.
void suspend_then_signal(int signo, const terminal& t, pid_t program,
                         termios& shell_modes, bool as_dash) {
  if (::write(t.master, "\x1a", 1) != 1)
    die("cannot type on the terminal");
  timespec typed;
  ::clock_gettime(CLOCK_MONOTONIC, &typed);
  int status = 0;
  for (pid_t pid = 0; pid == 0;) {
    pid = ::waitpid(program, &status, WUNTRACED | WNOHANG);
    if (pid < 0 && errno != EINTR)
      die("cannot wait for the program to stop");
    if (pid == 0 && seconds_since(typed) > 10) {
      errno = ETIMEDOUT;
      die("the program did not stop at Ctrl-Z");
    }
    if (pid == 0)
      ::usleep(10000);
  }
  if (!WIFSTOPPED(status))
    return;
  give_terminal(t.ctty, ::getpgrp());
  if (!as_dash) {
    shell_modes.c_cc[VERASE] = shell_modes.c_cc[VERASE] == 8 ? 127 : 8;
    ::tcsetattr(t.slave, TCSANOW, &shell_modes);
  }
  ::kill(-program, signo);
  ::kill(-program, SIGCONT);
}

// The FIFO that --trigger names, open for reading, or -1.
int open_trigger(const options& opts) {
  if (opts.trigger.empty())
    return -1;
  if (::mkfifo(opts.trigger.c_str(), 0666) != 0)
    die("cannot make " + opts.trigger);
  int fd = ::open(opts.trigger.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // A writer of its own, so that the FIFO never reads as hung up.
  if (fd < 0 || ::open(opts.trigger.c_str(), O_WRONLY | O_CLOEXEC) < 0)
    die("cannot open " + opts.trigger);
  return fd;
}

long nanoseconds(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1000000000L + (to.tv_nsec - from.tv_nsec);
}

struct watch {
  timespec start{}, end{};
  int status = 0, orphans = 0;
  long hwm = 0, cpu_ns = 0, interrupt_ns = -1;
  bool modes_kept_at_exit = false, nonblock_meanwhile = false;
  bool stopped_in_background = false, held = false, overran = false;
  // What --hold followed and held: its end is told to init as its
  // follower too, which is no orphan of the program's.
  pid_t followed = 0;

  std::vector<std::string> orphan_names;  // "PID COMM" of each.

  // PID, named COMM, collected by init, counts as an orphan when the
  // program (whose id is PROGRAM) or one of its own started it.
  void count_if_orphan(pid_t pid, const std::string& comm, pid_t program) {
    if (pid > program && pid != followed) {
      ++orphans;
      orphan_names.push_back(std::to_string(pid) + " " + comm);
    }
  }
};

// Collects a child of init's that has ended, noting its name first: its
// id, or 0 when none has.
pid_t collect_ended(int& status, std::string& comm) {
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid == 0)
    return 0;
  const pid_t pid = info.si_pid;
  std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
  ::waitpid(pid, &status, 0);
  return pid;
}

// With --transcript: where what the terminal on standard input is sent
// goes.
int transcript_fd = -1;

// Reads whatever the terminal and the trigger have, waiting up to
// TIMEOUT; how many bytes the trigger had.
long drain(const terminal& t, int trigger, std::chrono::milliseconds timeout) {
  // poll(2) passes over a negative descriptor.
  pollfd pfds[] = {{t.master, POLLIN, 0},
                   {t.ctty != t.slave ? t.ctty_master : -1, POLLIN, 0},
                   {child_ended[0], POLLIN, 0},
                   {trigger, POLLIN, 0}};
  char buf[4096];
  if (::poll(pfds, std::size(pfds), static_cast<int>(timeout.count())) <= 0)
    return 0;
  for (const pollfd& master : {pfds[0], pfds[1]}) {
    if ((master.revents & POLLIN) == 0)
      continue;
    const ssize_t n = ::read(master.fd, buf, sizeof buf);
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
      die("cannot read the terminal");
    if (n > 0 && master.fd == t.master && transcript_fd >= 0 &&
        ::write(transcript_fd, buf, static_cast<size_t>(n)) != n)
      die("cannot write the transcript");
  }
  while (::read(child_ended[0], buf, sizeof buf) > 0) {}
  if (trigger < 0 || (pfds[3].revents & POLLIN) == 0)
    return 0;
  return std::max(::read(trigger, buf, sizeof buf), ssize_t{0});
}

// Step 6, the watch itself: from the program's start to its end.
class watcher {
 public:
  watcher(const options& opts, const terminal& t, pid_t program,
          termios& modes_before, int trigger, watch& w)
      : opts_(opts),
        t_(t),
        program_(program),
        modes_before_(modes_before),
        trigger_(trigger),
        w_(w),
        done_(opts.interrupts.size(), false) {}

  // Once --hold holds PID.
  void hold(pid_t pid) {
    held_ = pid;
    pending_when_held_ = sandbox::pending_signals(pid);
    w_.held = true;
    w_.followed = pid;
  }

  // The program ended, with STATUS, before --hold could hold anything.
  void ended_first(int status) {
    note_end(status, modes_kept(t_, modes_before_));
  }

  void run();

 private:
  void look();
  bool due(const interruption& i) const;
  void interrupt_when_due();
  void interrupt(const interruption& i);
  void note_first_interruption();
  void signal_the_stopped(int signo) const;
  pid_t target_of(const interruption& i) const;
  void release_once_done();
  void bring_to_foreground_once_stopped();
  void let_stragglers_go() const;
  void collect();
  void note_end(int status, bool modes_kept);
  void let_go();
  void end_once_overdue();

  const options& opts_;
  const terminal& t_;
  pid_t program_;
  termios& modes_before_;
  int trigger_;
  watch& w_;
  std::vector<bool> done_;
  long triggered_ = 0;  // Bytes written to the trigger so far.
  bool running_ = true, in_foreground_ = false;
  bool files_made_ = false, files_gone_ = false;
  std::optional<pid_t> held_;
  sandbox::run_ids ids_;        // As they were at the first interruption.
  std::vector<pid_t> stopped_;  // By an interruption: let go at the end.
  std::vector<pid_t> killed_;   // By one, while a process is held.
  // What was pending for the held process, and whether a signal that is
  // not signal 9 went out while it was held.
  std::uint64_t pending_when_held_ = 0;
  bool signalled_while_held_ = false;
};

void watcher::run() {
  // A held process waits for the interruptions still to come, once the
  // program has ended for as long as the grace: one that comes only if
  // something goes wrong may not come at all.
  while (running_ ||
         (held_ &&
          std::find(done_.begin(), done_.end(), false) != done_.end() &&
          seconds_since(w_.end) < opts_.grace)) {
    look();
    triggered_ += drain(t_, trigger_, std::chrono::milliseconds(20));
    interrupt_when_due();
    release_once_done();
    bring_to_foreground_once_stopped();
    let_stragglers_go();
    // Read while it is a zombie: the last word on its CPU time.
    w_.cpu_ns = std::max(w_.cpu_ns, cpu_time_ns(program_));
    collect();
    end_once_overdue();
  }
  let_go();
}

// A program that runs past the deadline (--deadline) hangs: it is killed,
// and the report says so.
void watcher::end_once_overdue() {
  if (!running_ || w_.overran || seconds_since(w_.start) < opts_.deadline)
    return;
  w_.overran = true;
  for (const process& p : live_processes()) {
    if (p.pid >= program_)
      ::kill(p.pid, SIGKILL);
  }
}

void watcher::look() {
  w_.hwm = std::max(w_.hwm, peak_memory_kb(program_));
  w_.cpu_ns = std::max(w_.cpu_ns, cpu_time_ns(program_));
  if ((::fcntl(t_.slave, F_GETFL) & O_NONBLOCK) != 0)
    w_.nonblock_meanwhile = true;
  std::error_code error;
  const bool empty = std::filesystem::is_empty("/var/tmp", error);
  files_gone_ = files_made_ && empty;
  files_made_ = files_made_ || !empty;
}

bool watcher::due(const interruption& i) const {
  switch (i.comes) {
    case when::trigger:
      return triggered_ >= i.triggers;
    case when::held:
      return held_.has_value();
    case when::filled:
      return files_made_;
    case when::emptied:
      return files_gone_;
    case when::modes_changed:
      return !modes_kept(t_, modes_before_);
    case when::write_blocked:
      return writes_blocked(program_);
    case when::after_seconds:
      break;
  }
  return seconds_since(w_.start) >= i.at;
}

void watcher::interrupt_when_due() {
  for (size_t n = 0; n < opts_.interrupts.size(); ++n) {
    if (done_[n])
      continue;
    if (!due(opts_.interrupts[n]))
      return;  // Each in its turn, once the one before it has come.
    done_[n] = true;
    note_first_interruption();
    if (n == 0 && opts_.hold && opts_.hold->late) {
      // Followed from the first interruption on, which it makes itself.
      if (const std::optional<pid_t> held = sandbox::hold_from_now(
              ids_, *opts_.hold, [&] { interrupt(opts_.interrupts[0]); }))
        hold(*held);
      continue;
    }
    interrupt(opts_.interrupts[n]);
  }
}

// The first interruption's moment, and the run's ids as they stand then:
// once the driver is gone, the keeper and its worker are those still.
void watcher::note_first_interruption() {
  if (w_.interrupt_ns >= 0)
    return;
  ids_ = {find_target("keeper", program_), find_target("worker", program_)};
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  w_.interrupt_ns = nanoseconds(w_.start, now);
}

void watcher::interrupt(const interruption& i) {
  static const std::map<std::string, std::string> keys = {
      {"ctrl-c", "\x03"}, {"ctrl-\\", "\x1c"}, {"ctrl-z", "\x1a"}};
  if (auto key = keys.find(i.what); key != keys.end()) {
    if (::write(t_.master, key->second.data(), key->second.size()) !=
        static_cast<ssize_t>(key->second.size()))
      die("cannot type on the terminal");
    return;
  }
  for (const std::string suspend : {"suspend-then-", "suspend-as-dash-then-"}) {
    if (i.what.rfind(suspend, 0) == 0) {
      suspend_then_signal(signal_named(i.what.substr(suspend.size())), t_,
                          program_, modes_before_,
                          suspend == "suspend-as-dash-then-");
      return;
    }
  }
  const int signo = signal_named(i.what);
  if (i.target == "stopped") {
    signal_the_stopped(signo);
    return;
  }
  const pid_t pid = target_of(i);
  if (pid == 0)
    return;
  ::kill(pid, signo);
  if (signo == SIGSTOP)
    stopped_.push_back(pid);
  if (signo == SIGKILL && held_ && pid != *held_)
    killed_.push_back(pid);
  // The driver hands what it gets on, to the held keeper or its worker.
  if (signo != SIGKILL && held_ && (i.target.empty() || i.target == "driver"))
    signalled_while_held_ = true;
}

// The held process, the keeper or the worker as they were at the first
// interruption, or the target as it is found now.
pid_t watcher::target_of(const interruption& i) const {
  if (i.target == "held")
    return held_.value_or(0);
  if (i.target == "keeper" && ids_.keeper > 0)
    return ids_.keeper;
  if (i.target == "worker" && ids_.worker > 0)
    return ids_.worker;
  return find_target(i.target, program_);
}

void watcher::signal_the_stopped(int signo) const {
  for (const process& p : live_processes()) {
    if (p.pid > program_ && p.stopped && (!held_ || p.pid != *held_))
      ::kill(p.pid, signo);
  }
}

// A held process goes on once every interruption is done, and what they
// killed has ended: else it might go on before that is seen gone.
void watcher::release_once_done() {
  if (!held_ || std::find(done_.begin(), done_.end(), false) != done_.end())
    return;
  for (pid_t pid : killed_)
    sandbox::wait_for_end(pid);
  killed_.clear();
  // What the program hands on to the held process gets there first.
  if (signalled_while_held_)
    sandbox::wait_for_more_pending(*held_, pending_when_held_);
  sandbox::release(*held_);
  held_.reset();
}

// What a shell does for "fg": the job that stopped on the terminal gets it,
// and goes on.
void watcher::bring_to_foreground_once_stopped() {
  if (!opts_.background || in_foreground_)
    return;
  int status = 0;
  if (::waitpid(program_, &status, WUNTRACED | WNOHANG) != program_)
    return;
  if (!WIFSTOPPED(status)) {
    note_end(status, modes_kept(t_, modes_before_));
    return;
  }
  w_.stopped_in_background = true;
  in_foreground_ = true;
  give_terminal(t_.ctty, program_);
  ::kill(-program_, SIGCONT);
}

// A process that was being forked as its job stopped may stop only after
// the job was let go, and then stand stopped in the foreground: what a user
// who found the job stuck would do is "fg" once more.
void watcher::let_stragglers_go() const {
  if (!opts_.background || !in_foreground_ || !running_)
    return;
  for (const process& p : live_processes()) {
    if (p.group == program_ && p.stopped) {
      ::kill(-program_, SIGCONT);
      return;
    }
  }
}

void watcher::collect() {
  if (shell.ended != 0)
    note_end(shell.status, shell.modes_kept_at_exit);
  int status = 0;
  std::string comm;
  for (pid_t pid; (pid = collect_ended(status, comm)) > 0;) {
    if (pid == program_) {
      // As a shell that takes the terminal back would find it.
      note_end(status, modes_kept(t_, modes_before_));
    } else {
      w_.count_if_orphan(pid, comm, program_);
    }
  }
}

void watcher::note_end(int status, bool modes_kept) {
  if (!running_)
    return;
  ::clock_gettime(CLOCK_MONOTONIC, &w_.end);
  w_.modes_kept_at_exit = modes_kept;
  w_.status = status;
  running_ = false;
}

// The program has ended: what an interruption stopped or --hold held goes
// on, so that it may end too.
void watcher::let_go() {
  if (held_)
    sandbox::release(*held_);
  for (pid_t pid : stopped_)
    ::kill(pid, SIGCONT);
}

// Step 7: the grace for what the program started.

std::vector<process> left_by(pid_t program) {
  std::vector<process> left;
  for (const process& p : live_processes())
    if (p.pid > program)
      left.push_back(p);
  return left;
}

// Collects what has ended, counting the program's processes among it.
void collect_orphans(pid_t program, watch& w) {
  int status = 0;
  std::string comm;
  for (pid_t pid; (pid = collect_ended(status, comm)) > 0;)
    w.count_if_orphan(pid, comm, program);
}

void give_grace(const options& opts, const terminal& t, pid_t program,
                watch& w) {
  timespec ended;
  ::clock_gettime(CLOCK_MONOTONIC, &ended);
  // One that has ended already is a zombie, no longer alive, yet init's.
  collect_orphans(program, w);
  while (!left_by(program).empty() && seconds_since(ended) < opts.grace) {
    drain(t, -1, std::chrono::milliseconds(20));
    collect_orphans(program, w);
  }
  collect_orphans(program, w);
}

// Step 8: the report.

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
    if (p.pid < program)
      out << sandbox_report::decoy << " " << p.pid << " " << p.comm << "\n";
    ::kill(p.pid, SIGKILL);
  }
  while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {}
}

int report(const options& opts, const terminal& t, pid_t program,
           const watch& w, const termios& modes_before,
           const process_limit& limit) {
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
  put(word::core, WIFSIGNALED(w.status) && WCOREDUMP(w.status));
  put(word::hwm, w.hwm);
  put(word::wall_ns, nanoseconds(w.start, w.end));
  put(word::cpu_ns, w.cpu_ns);
  put(word::interrupt_ns, w.interrupt_ns);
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
  return out.good() ? 0 : 125;
}

struct started {
  pid_t program;
  std::optional<pid_t> held;  // As --hold says.
  std::optional<int> ended;   // The program's wait status, ended first.
};

// Starts the program as step 5 says; with --hold, follows it to its keeper,
// or on to its worker, and holds that.
started start_program(const options& opts, const terminal& t,
                      const process_limit& limit) {
  int go[2] = {-1, -1};
  if (opts.hold && !opts.hold->late && ::pipe2(go, O_CLOEXEC) != 0)
    die("cannot pipe");
  started s{::fork(), std::nullopt, std::nullopt};
  if (s.program < 0)
    die("cannot fork");
  if (s.program == 0) {
    if (go[1] >= 0)
      ::close(go[1]);
    exec_program(opts, t, limit, go[0]);
  }
  if (!opts.no_ctty && !opts.session_leader)
    ::setpgid(s.program, s.program);  // Else setsid could fail.
  if (opts.hold && !opts.hold->late) {
    ::close(go[0]);
    const sandbox::hold_result held =
        sandbox::hold(s.program, *opts.hold, go[1]);
    s.held = held.held;
    s.ended = held.program_ended;
  }
  return s;
}

// Init of the namespace: steps 2 to 8.
int run_as_init(const options& opts) {
  set_up_mounts(opts);
  const terminal t = open_terminal(opts.other_ctty);
  if (!opts.transcript.empty()) {
    transcript_fd = ::open(opts.transcript.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (transcript_fd < 0)
      die("cannot create " + opts.transcript);
  }
  if (!opts.before.empty())
    run_on_terminal(opts.before, t);
  termios modes_before;
  if (::tcgetattr(t.slave, &modes_before) != 0)
    die("cannot read the terminal");
  const int trigger = open_trigger(opts);
  if (opts.foreign_tty && ::fchmod(t.slave, 0) != 0)
    die("cannot bar the terminal's name");
  const process_limit limit(opts.pids_max);

  // A child's end wakes the watch at once, so that its wall time is exact.
  // Not while a program is followed from its start: its stops are the
  // follower's.
  if (::pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0)
    die("cannot pipe");
  if (!opts.hold || opts.hold->late)
    (void)std::signal(SIGCHLD, note_child_ended);

  watch w;
  ::clock_gettime(CLOCK_MONOTONIC, &w.start);
  const started s = start_program(opts, t, limit);
  if (opts.shell) {
    shell.tty = t.slave;
    shell.ctty = t.ctty;
    shell.modes = modes_before;
    shell.program = s.program;
    take_back();  // Should it have ended already.
  }
  watcher watcher(opts, t, s.program, modes_before, trigger, w);
  if (s.held)
    watcher.hold(*s.held);
  if (s.ended)
    watcher.ended_first(*s.ended);
  watcher.run();
  give_grace(opts, t, s.program, w);
  const int status = report(opts, t, s.program, w, modes_before, limit);
  limit.remove();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  options opts = parse(argc, argv);
  outside = ::getppid();
  sandbox_pid = ::getpid();
  unshare_namespaces(opts);
  pid_t init = ::fork();
  if (init < 0)
    die("cannot fork");
  if (init == 0) {
    // Should the sandbox itself be killed (a test's timeout), its namespace
    // goes with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::exit(run_as_init(opts));
  }
  int status;
  while (::waitpid(init, &status, 0) < 0)
    if (errno != EINTR)
      die("cannot wait");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
