// sandbox: runs one program as a person would from a terminal of its own,
// and reports what the program left behind.
//
//   sandbox --vartmp DIR --report FILE [OPTION...] -- PROGRAM [ARG...]
//
// A run in the sandbox goes through these steps:
//
//  1. Namespaces. The sandbox unshares PID and mount namespaces (and a
//     network namespace with --no-network, with no way out, not even
//     loopback), in a user namespace of its own when it is not root, and
//     forks init of the new PID namespace: nothing the program kills can lie
//     outside it, and init sees every process that the program leaves.
//  2. Mounts. Every mount is made private. In a chroot, where / is no mount
//     point, the mount that holds it cannot be: there the sandbox goes on
//     only once a test mount shows that nothing it mounts is seen outside.
//     /proc is the namespace's own, and DIR is mounted over /var/tmp, or
//     --vartmp-mode makes /var/tmp read-only, full (no inode left),
//     missing, or writable by anyone without the sticky bit (unsticky).
//  3. Terminal. Init opens a new pseudo-terminal and becomes the leader of
//     its session, with the terminal as controlling terminal.
//  4. Before. --before runs a bash command on the terminal, as a job of its
//     own, in the working folder (--chdir); whatever it leaves running is a
//     decoy, which the program must leave alone.
//  5. Program. PROGRAM starts as the terminal's foreground job, with the
//     terminal as standard input (unless --stdin null) and the sandbox's own
//     standard output and error, less the descriptor that --close closes.
//     --no-ctty starts it in a session of its own, without a controlling
//     terminal, although its standard input is still the terminal. --block
//     and --ignore block or ignore a signal for it, as a caller may. It may
//     write no core image, unless --cores lifts that limit.
//  6. Watch. Init drains the terminal, collects whatever is orphaned to it,
//     and interrupts the program as each --interrupt says, in their order,
//     until PROGRAM ends; at that moment it looks at the terminal's modes, as a
//     shell taking the terminal back would.
//  7. Grace. What the program started has up to a second (--grace SECONDS)
//     to end.
//  8. Report. --after runs a bash command on the terminal; then FILE gets
//     the report below, and init kills whatever is left and ends, taking
//     the namespace with it.
//
// --interrupt [TARGET:]WHAT@WHEN:
//   WHAT    ctrl-c or ctrl-\, typed on the terminal; a signal (INT, TERM,
//           HUP, QUIT, USR1, USR2, ALRM, VTALRM, XCPU, RTMIN, KILL); or
//           suspend-then-SIGNAL: Ctrl-Z typed, and once the program has
//           stopped, the terminal taken back and modes of the sandbox's
//           own set (which the program must then leave as they are),
//           SIGNAL and then SIGCONT sent to the job, as bash does for
//           "kill %1".
//   TARGET  (none) the program; job: its process group; driver: the first
//           process named bannerpeek whose parent is not; keeper: the
//           driver's child named bannerpeek.
//   WHEN    SECONDS after the program's start, or "trigger": once something
//           writes to the FIFO that --trigger PATH makes.
//
// The report: "status N" (N as a shell gives it in $?), "signal N" when a
// signal ended the program, "core 1" when that wrote a core image, "hwm KB" for
// its peak resident memory, "wall_ns" and "cpu_ns" for its wall time and its
// own CPU time, "processes N" for how many processes it and its descendants
// started, itself included, "orphans N" for how many of those were left for
// init to collect, "tty_nonblock", "tty_modes_kept" and
// "tty_modes_kept_at_exit" (0 or 1) for whether the terminal is non-blocking
// and still set as it was before the program, after the grace and when the
// program ended, "left PID COMM" for each process of the program's still alive
// after the grace, and "decoy PID COMM" for each decoy.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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
      {"KILL", SIGKILL}, {"CHLD", SIGCHLD}};
  if (name == "RTMIN")
    return SIGRTMIN;
  auto it = signals.find(name);
  if (it == signals.end()) {
    errno = EINVAL;
    die("unknown signal " + name);
  }
  return it->second;
}

struct interruption {
  std::string target;  // "", "job", "driver" or "keeper".
  std::string what;    // "ctrl-c", "ctrl-\", "suspend-then-SIG" or "SIG".
  bool on_trigger = false;
  double at = 0;  // Seconds after the start, unless on_trigger.
};

struct options {
  std::string vartmp, report, chdir, vartmp_mode = "bind";
  bool stdin_tty = true, no_ctty = false, no_network = false, cores = false;
  bool shell = false;
  std::vector<interruption> interrupts;
  std::string trigger;
  double grace = 1;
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
      "[--ignore SIG] [--grace S] [--no-ctty] [--no-network] [--cores] "
      "[--shell] "
      "-- PROGRAM [ARG...]\n");
  std::exit(125);
}

interruption parse_interruption(const std::string& value) {
  interruption i;
  const size_t at = value.rfind('@');
  if (at == std::string::npos)
    usage();
  i.what = value.substr(0, at);
  for (const char* target : {"job", "driver", "keeper"}) {
    const std::string prefix = std::string(target) + ":";
    if (i.what.rfind(prefix, 0) == 0) {
      i.target = target;
      i.what.erase(0, prefix.size());
    }
  }
  const std::string when = value.substr(at + 1);
  if (when == "trigger")
    i.on_trigger = true;
  else
    i.at = std::stod(when);
  return i;
}

// Sets what FLAG names to VALUE; false for no such flag.
bool set_option(options& opts, const std::string& flag,
                const std::string& value) {
  const std::map<std::string, std::string*> texts = {
      {"--vartmp", &opts.vartmp},   {"--report", &opts.report},
      {"--chdir", &opts.chdir},     {"--vartmp-mode", &opts.vartmp_mode},
      {"--before", &opts.before},   {"--after", &opts.after},
      {"--trigger", &opts.trigger},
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
  else if (flag == "--interrupt")
    opts.interrupts.push_back(parse_interruption(value));
  else
    return false;
  return true;
}

options parse(int argc, char* argv[]) {
  options opts;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string flag = argv[i];
    if (flag == "--no-ctty")
      opts.no_ctty = true;
    else if (flag == "--no-network")
      opts.no_network = true;
    else if (flag == "--cores")
      opts.cores = true;
    else if (flag == "--shell")
      opts.shell = true;
    else if (i + 1 >= argc || !set_option(opts, flag, argv[++i]))
      usage();
  }
  if (i + 1 >= argc || opts.vartmp.empty() || opts.report.empty())
    usage();
  for (const interruption& each : opts.interrupts)
    if (each.on_trigger && opts.trigger.empty())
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
  int namespaces = CLONE_NEWNS | CLONE_NEWPID;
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
  // As a /var/tmp that anyone may write to and rename in.
  if (mode == "unsticky" && ::chmod(opts.vartmp.c_str(), 0777) != 0)
    die("cannot change the mode of " + opts.vartmp);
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
  int master = -1, slave = -1;
};

terminal open_terminal() {
  terminal t;
  t.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.master < 0 || ::grantpt(t.master) != 0 || ::unlockpt(t.master) != 0)
    die("cannot open a pseudo-terminal");
  if (::setsid() < 0)
    die("cannot start a session");
  t.slave = ::open(::ptsname(t.master), O_RDWR);
  if (t.slave < 0 || ::ioctl(t.slave, TIOCSCTTY, 0) != 0)
    die("cannot take the terminal");
  winsize size{24, 80, 0, 0};
  ::ioctl(t.slave, TIOCSWINSZ, &size);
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
    give_terminal(t.slave, ::getpid());
    ::dup2(t.slave, STDIN_FILENO);
    ::closefrom(STDERR_FILENO + 1);
    ::execl("/bin/bash", "bash", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      die("cannot wait");
  give_terminal(t.slave, ::getpgrp());
}

// Step 5: the program.
[[noreturn]] void exec_program(const options& opts, const terminal& t) {
  if (opts.no_ctty) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
    give_terminal(t.slave, ::getpid());
  }
  int in = opts.stdin_tty ? t.slave : ::open("/dev/null", O_RDONLY);
  ::dup2(in, STDIN_FILENO);
  // As a login session would: the three standard descriptors and no other.
  ::closefrom(STDERR_FILENO + 1);
  // A program ended by SIGQUIT leaves no core file in the working folder,
  // unless --cores asks to see whether it would.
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
  ::execvp(opts.program[0], opts.program.data());
  (void)std::fprintf(stderr, "sandbox: cannot run %s: %s\n", opts.program[0],
                     std::strerror(errno));
  ::_exit(127);
}

// Step 6: watching the program.

struct process {
  pid_t pid, parent;
  std::string comm;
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
    std::istringstream(line.substr(close + 1)) >> state >> parent;
    if (state == 'Z')
      continue;
    found.push_back(
        {std::stoi(name), parent, line.substr(open + 1, close - open - 1)});
  }
  ::closedir(proc);
  return found;
}

int child_ended[2];

// With --shell: the program, the terminal and the shell's own modes, for
// the handler; and what it found, once the program has ended.
struct shell_state {
  pid_t program = 0;
  int tty = -1;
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
  give_terminal(shell.tty, ::getpgrp());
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
  for (const process& p : processes) {
    if (p.comm != "bannerpeek" || named(p.parent))
      continue;
    if (target == "driver")
      return p.pid;
    for (const process& child : processes)
      if (child.parent == p.pid && child.comm == "bannerpeek")
        return child.pid;
  }
  return 0;
}

// What a shell does for Ctrl-Z and then "kill -SIGNAL %1": the job stops,
// the shell takes the terminal back and sets modes of its own (here, as
// before the program but for another erase character), then signals the
// job and lets it go on. Those modes are the terminal's owner's from then
// on: the program must leave them.
void suspend_then_signal(int signo, const terminal& t, pid_t program,
                         termios& shell_modes) {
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
  give_terminal(t.slave, ::getpgrp());
  shell_modes.c_cc[VERASE] = shell_modes.c_cc[VERASE] == 8 ? 127 : 8;
  ::tcsetattr(t.slave, TCSANOW, &shell_modes);
  ::kill(-program, signo);
  ::kill(-program, SIGCONT);
}

void interrupt(const interruption& i, const terminal& t, pid_t program,
               termios& modes_before) {
  if (i.what == "ctrl-c" || i.what == "ctrl-\\") {
    const char* key = i.what == "ctrl-c" ? "\x03" : "\x1c";
    if (::write(t.master, key, 1) != 1)
      die("cannot type on the terminal");
    return;
  }
  const std::string suspend = "suspend-then-";
  if (i.what.rfind(suspend, 0) == 0) {
    suspend_then_signal(signal_named(i.what.substr(suspend.size())), t, program,
                        modes_before);
    return;
  }
  if (pid_t pid = find_target(i.target, program))
    ::kill(pid, signal_named(i.what));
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

struct watch {
  timespec start{}, end{};
  int status = 0, orphans = 0;
  long hwm = 0, cpu_ns = 0;
  bool modes_kept_at_exit = false;
};

// Reads whatever the terminal and the trigger have, waiting up to
// TIMEOUT_MS; true when the trigger fired.
bool drain(const terminal& t, int trigger, int timeout_ms) {
  pollfd pfds[] = {
      {t.master, POLLIN, 0}, {child_ended[0], POLLIN, 0}, {trigger, POLLIN, 0}};
  char buf[4096];
  bool triggered = false;
  if (::poll(pfds, trigger >= 0 ? 3 : 2, timeout_ms) > 0) {
    if ((pfds[0].revents & POLLIN) != 0 &&
        ::read(t.master, buf, sizeof buf) < 0 && errno != EINTR &&
        errno != EAGAIN && errno != EIO)
      die("cannot read the terminal");
    while (::read(child_ended[0], buf, sizeof buf) > 0) {}
    if (trigger >= 0 && (pfds[2].revents & POLLIN) != 0)
      triggered = ::read(trigger, buf, sizeof buf) > 0;
  }
  return triggered;
}

watch watch_program(const options& opts, const terminal& t, pid_t program,
                    termios& modes_before, int trigger, const timespec& start) {
  watch w;
  w.start = start;
  std::vector<bool> done(opts.interrupts.size(), false);
  bool triggered = false;
  for (bool running = true; running;) {
    w.hwm = std::max(w.hwm, peak_memory_kb(program));
    w.cpu_ns = std::max(w.cpu_ns, cpu_time_ns(program));
    triggered = drain(t, trigger, 20) || triggered;
    for (size_t n = 0; n < opts.interrupts.size(); ++n) {
      const interruption& i = opts.interrupts[n];
      if (!done[n] &&
          (i.on_trigger ? triggered : seconds_since(start) >= i.at)) {
        done[n] = true;
        interrupt(i, t, program, modes_before);
      }
    }
    // Read while it is a zombie: the last word on its CPU time.
    w.cpu_ns = std::max(w.cpu_ns, cpu_time_ns(program));
    if (shell.ended != 0) {
      ::clock_gettime(CLOCK_MONOTONIC, &w.end);
      w.modes_kept_at_exit = shell.modes_kept_at_exit;
      w.status = shell.status;
      running = false;
    }
    int st;
    for (pid_t pid; (pid = ::waitpid(-1, &st, WNOHANG)) > 0;) {
      if (pid == program) {
        ::clock_gettime(CLOCK_MONOTONIC, &w.end);
        // As a shell that takes the terminal back would find it.
        w.modes_kept_at_exit = modes_are(t.slave, modes_before);
        w.status = st;
        running = false;
      } else if (pid > program) {
        ++w.orphans;
      }
    }
  }
  return w;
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
  for (pid_t pid; (pid = ::waitpid(-1, nullptr, WNOHANG)) > 0;)
    if (pid > program)
      ++w.orphans;
}

void give_grace(const options& opts, const terminal& t, pid_t program,
                watch& w) {
  timespec ended;
  ::clock_gettime(CLOCK_MONOTONIC, &ended);
  // One that has ended already is a zombie, no longer alive, yet init's.
  collect_orphans(program, w);
  while (!left_by(program).empty() && seconds_since(ended) < opts.grace) {
    drain(t, -1, 20);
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

int report(const options& opts, const terminal& t, pid_t program,
           const watch& w, const termios& modes_before) {
  long last_pid = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last_pid;
  const bool modes_kept = modes_are(t.slave, modes_before);
  bool nonblock = (::fcntl(t.slave, F_GETFL) & O_NONBLOCK) != 0;
  std::vector<process> left = left_by(program);
  if (!opts.after.empty())
    run_on_terminal(opts.after, t);

  std::ofstream out(opts.report);
  out << "status " << shell_status(w.status) << "\n";
  if (WIFSIGNALED(w.status))
    out << "signal " << WTERMSIG(w.status) << "\n";
  out << "core " << (WIFSIGNALED(w.status) && WCOREDUMP(w.status)) << "\n";
  out << "hwm " << w.hwm << "\n";
  out << "wall_ns "
      << (w.end.tv_sec - w.start.tv_sec) * 1000000000L +
             (w.end.tv_nsec - w.start.tv_nsec)
      << "\n";
  out << "cpu_ns " << w.cpu_ns << "\n";
  out << "processes " << last_pid - program + 1 << "\n";
  out << "orphans " << w.orphans << "\n";
  out << "tty_nonblock " << nonblock << "\n";
  out << "tty_modes_kept " << modes_kept << "\n";
  out << "tty_modes_kept_at_exit " << w.modes_kept_at_exit << "\n";
  for (const process& p : left)
    out << "left " << p.pid << " " << p.comm << "\n";
  for (const process& p : live_processes()) {
    if (p.pid == 1)
      continue;
    if (p.pid < program)
      out << "decoy " << p.pid << " " << p.comm << "\n";
    ::kill(p.pid, SIGKILL);
  }
  return out.good() ? 0 : 125;
}

// Init of the namespace: steps 2 to 8.
int run_as_init(const options& opts) {
  set_up_mounts(opts);
  const terminal t = open_terminal();
  if (!opts.before.empty())
    run_on_terminal(opts.before, t);
  termios modes_before;
  if (::tcgetattr(t.slave, &modes_before) != 0)
    die("cannot read the terminal");
  const int trigger = open_trigger(opts);

  // A child's end wakes the watch at once, so that its wall time is exact.
  if (::pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0)
    die("cannot pipe");
  (void)std::signal(SIGCHLD, note_child_ended);

  timespec start;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t program = ::fork();
  if (program < 0)
    die("cannot fork");
  if (program == 0)
    exec_program(opts, t);
  if (!opts.no_ctty)
    ::setpgid(program, program);  // Else setsid could fail.
  if (opts.shell) {
    shell.tty = t.slave;
    shell.modes = modes_before;
    shell.program = program;
    take_back();  // Should it have ended already.
  }

  watch w = watch_program(opts, t, program, modes_before, trigger, start);
  give_grace(opts, t, program, w);
  return report(opts, t, program, w, modes_before);
}

}  // namespace

int main(int argc, char* argv[]) {
  options opts = parse(argc, argv);
  outside = ::getppid();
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
