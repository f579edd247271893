// sandbox: runs one program as a person would from a terminal of its own,
// and reports what the program left behind.
//
//   sandbox --vartmp DIR --report FILE [--chdir DIR] [--stdin tty|null]
//           [--vartmp-mode bind|readonly|full|missing]
//           [--interrupt [probe:]ctrl-c|ctrl-\|SIGNAL@SECONDS]
//           [--before COMMAND] [--after COMMAND] [--close FD]
//           [--grace SECONDS] [--no-ctty] [--no-network] -- PROGRAM [ARG...]
//
// The program runs in private PID and mount namespaces, so that nothing it
// kills can lie outside them, with DIR mounted over /var/tmp and a new
// pseudo-terminal as its controlling terminal, foreground process group and
// (unless --stdin null) standard input. Standard output and error are the
// sandbox's own, less the descriptor that --close closes. --vartmp-mode makes
// /var/tmp read-only, full (no inode left) or missing instead. --interrupt
// types Ctrl-C or Ctrl-\ on the terminal, or sends a signal (INT, TERM, HUP,
// QUIT, USR1, USR2, ALRM or KILL) to the program, or with "probe:" to the
// program's child that runs the program too, SECONDS after its start.
// --before runs a bash command on the terminal first; whatever it leaves
// running is a decoy, which the program must leave alone. --after runs one
// on the terminal once the program has ended. --no-ctty starts the program
// in a session of its own, without a controlling terminal, although its
// standard input is still the terminal; --no-network gives it a network
// namespace of its own, with no way out, not even loopback.
//
// The sandbox itself is init of the namespace and the terminal's session
// leader. When the program has ended, it gives what the program started up
// to a second (or --grace SECONDS) to end, then writes to FILE "status N" (N as
// a shell gives it in $?), "signal N" when a signal ended it, "hwm KB" for its
// peak resident memory, "wall_ns" and "cpu_ns" for its wall time and its own
// CPU time, "processes N" for how many processes it and its descendants
// started, itself included, "orphans N" for how many of those were left for
// init to collect, "tty_nonblock" and "tty_modes_kept" (0 or 1) for whether the
// terminal is non-blocking and still set as it was before the program, and
// "left PID COMM" for each process of the program's still alive and "decoy
// PID COMM" for each decoy; it kills those and ends, taking the namespace
// with it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "sandbox: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

struct options {
  std::string vartmp, report, chdir, vartmp_mode = "bind";
  bool stdin_tty = true, no_ctty = false, no_network = false;
  std::string interrupt;  // "ctrl-c", "ctrl-\", or a signal name; or none.
  bool interrupt_probe = false;
  double interrupt_at = 0;
  double grace = 1;
  std::string before, after;
  std::vector<int> close_fds;
  std::vector<char*> program;
};

int signal_named(const std::string& name) {
  static const std::map<std::string, int> signals = {
      {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},
      {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
      {"ALRM", SIGALRM}, {"KILL", SIGKILL}};
  auto it = signals.find(name);
  if (it == signals.end()) {
    errno = EINVAL;
    die("unknown signal " + name);
  }
  return it->second;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: sandbox --vartmp DIR --report FILE [--chdir DIR] "
               "[--stdin tty|null] [--vartmp-mode MODE] [--interrupt WHAT@S] "
               "[--before CMD] [--after CMD] [--close FD] [--grace S] "
               "[--no-ctty] [--no-network] -- PROGRAM [ARG...]\n");
  std::exit(125);
}

options parse(int argc, char* argv[]) {
  options opts;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string flag = argv[i];
    if (flag == "--no-ctty") {
      opts.no_ctty = true;
      continue;
    }
    if (flag == "--no-network") {
      opts.no_network = true;
      continue;
    }
    if (i + 1 >= argc)
      usage();
    std::string value = argv[++i];
    if (flag == "--vartmp")
      opts.vartmp = value;
    else if (flag == "--report")
      opts.report = value;
    else if (flag == "--chdir")
      opts.chdir = value;
    else if (flag == "--stdin")
      opts.stdin_tty = value == "tty";
    else if (flag == "--vartmp-mode")
      opts.vartmp_mode = value;
    else if (flag == "--before")
      opts.before = value;
    else if (flag == "--after")
      opts.after = value;
    else if (flag == "--close")
      opts.close_fds.push_back(std::stoi(value));
    else if (flag == "--grace")
      opts.grace = std::stod(value);
    else if (flag == "--interrupt") {
      size_t at = value.find('@');
      opts.interrupt = value.substr(0, at);
      if (opts.interrupt.rfind("probe:", 0) == 0) {
        opts.interrupt_probe = true;
        opts.interrupt.erase(0, 6);
      }
      opts.interrupt_at = std::stod(value.substr(at + 1));
    } else
      usage();
  }
  if (i >= argc || i + 1 >= argc || opts.vartmp.empty() || opts.report.empty())
    usage();
  for (++i; i < argc; ++i)
    opts.program.push_back(argv[i]);
  opts.program.push_back(nullptr);
  return opts;
}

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
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
      continue;
    char state = 0;
    int parent = 0;
    std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent);
    if (state == 'Z')
      continue;
    found.push_back(
        {std::stoi(name), parent, line.substr(open + 1, close - open - 1)});
  }
  ::closedir(proc);
  return found;
}

// Makes the calling child the terminal's foreground process group, as a
// shell does for a job.
void take_terminal(int tty) {
  ::setpgid(0, 0);
  std::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(tty, ::getpid());
  std::signal(SIGTTOU, SIG_DFL);
}

// Runs COMMAND with bash on the terminal, as a job of its own, and waits.
void run_on_terminal(const std::string& command, int master, int slave) {
  pid_t pid = ::fork();
  if (pid < 0)
    die("cannot fork");
  if (pid == 0) {
    take_terminal(slave);
    ::dup2(slave, STDIN_FILENO);
    ::close(master);
    ::execl("/bin/bash", "bash", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      die("cannot wait");
}

[[noreturn]] void exec_program(const options& opts, int master, int slave) {
  if (opts.no_ctty) {
    ::setsid();
  } else {
    take_terminal(slave);
  }
  int in = opts.stdin_tty ? slave : ::open("/dev/null", O_RDONLY);
  ::dup2(in, STDIN_FILENO);
  ::close(master);
  if (slave != STDIN_FILENO)
    ::close(slave);
  // A program ended by SIGQUIT leaves no core file in the working folder.
  rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (int fd : opts.close_fds)
    ::close(fd);
  ::execvp(opts.program[0], opts.program.data());
  std::fprintf(stderr, "sandbox: cannot run %s: %s\n", opts.program[0],
               std::strerror(errno));
  ::_exit(127);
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
  if (::mount(opts.vartmp.c_str(), "/var/tmp", nullptr, MS_BIND, nullptr) != 0)
    die("cannot mount " + opts.vartmp + " on /var/tmp");
  if (mode == "readonly" &&
      ::mount(nullptr, "/var/tmp", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
              nullptr) != 0)
    die("cannot make /var/tmp read-only");
}

int child_ended[2];

extern "C" void note_child_ended(int) {
  int saved = errno;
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

int shell_status(int status) {
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void interrupt(const options& opts, int master, pid_t program) {
  if (opts.interrupt == "ctrl-c" || opts.interrupt == "ctrl-\\") {
    const char* key = opts.interrupt == "ctrl-c" ? "\x03" : "\x1c";
    if (::write(master, key, 1) != 1)
      die("cannot type on the terminal");
    return;
  }
  int signo = signal_named(opts.interrupt);
  if (!opts.interrupt_probe) {
    ::kill(program, signo);
    return;
  }
  // The probe: the program's child that runs the program too.
  const std::vector<process> processes = live_processes();
  auto self = std::find_if(processes.begin(), processes.end(),
                           [&](const process& p) { return p.pid == program; });
  if (self == processes.end())
    return;
  for (const process& p : processes)
    if (p.parent == program && p.comm == self->comm)
      ::kill(p.pid, signo);
}

// Init of the namespace: starts the program, keeps its terminal drained,
// collects whatever is orphaned to it, and reports.
int run_as_init(const options& opts) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    die("cannot make / private");
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
              nullptr) != 0)
    die("cannot mount /proc");
  mount_vartmp(opts);
  if (!opts.chdir.empty() && ::chdir(opts.chdir.c_str()) != 0)
    die("cannot enter " + opts.chdir);

  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    die("cannot open a pseudo-terminal");
  if (::setsid() < 0)
    die("cannot start a session");
  int slave = ::open(::ptsname(master), O_RDWR);
  if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
    die("cannot take the terminal");
  winsize size{24, 80, 0, 0};
  ::ioctl(slave, TIOCSWINSZ, &size);

  if (!opts.before.empty())
    run_on_terminal(opts.before, master, slave);
  termios modes_before;
  if (::tcgetattr(slave, &modes_before) != 0)
    die("cannot read the terminal");

  // A child's end wakes the loop at once, so that its wall time is exact.
  if (::pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0)
    die("cannot pipe");
  std::signal(SIGCHLD, note_child_ended);

  timespec start, end;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t program = ::fork();
  if (program < 0)
    die("cannot fork");
  if (program == 0)
    exec_program(opts, master, slave);
  if (!opts.no_ctty)
    ::setpgid(program, program);  // Else setsid could fail.

  bool interrupt_due = !opts.interrupt.empty();
  long hwm = 0, cpu_ns = 0;
  int status = 0, orphans = 0;
  char buf[4096];
  auto drain = [&](int timeout_ms) {
    pollfd pfds[] = {{master, POLLIN, 0}, {child_ended[0], POLLIN, 0}};
    if (::poll(pfds, 2, timeout_ms) > 0) {
      if ((pfds[0].revents & POLLIN) && ::read(master, buf, sizeof buf) < 0 &&
          errno != EINTR && errno != EAGAIN && errno != EIO)
        die("cannot read the terminal");
      while (::read(child_ended[0], buf, sizeof buf) > 0) {}
    }
  };
  for (bool running = true; running;) {
    if (interrupt_due && seconds_since(start) >= opts.interrupt_at) {
      interrupt_due = false;
      interrupt(opts, master, program);
    }
    hwm = std::max(hwm, peak_memory_kb(program));
    cpu_ns = std::max(cpu_ns, cpu_time_ns(program));
    drain(20);
    // Read while it is a zombie: the last word on its CPU time.
    cpu_ns = std::max(cpu_ns, cpu_time_ns(program));
    int st;
    for (pid_t pid; (pid = ::waitpid(-1, &st, WNOHANG)) > 0;) {
      if (pid == program) {
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        status = st;
        running = false;
      } else if (pid > program) {
        ++orphans;
      }
    }
  }
  // What the program started has a moment to end after it.
  timespec ended;
  ::clock_gettime(CLOCK_MONOTONIC, &ended);
  auto own_left = [&] {
    std::vector<process> left;
    for (const process& p : live_processes())
      if (p.pid > program)
        left.push_back(p);
    return left;
  };
  while (!own_left().empty() && seconds_since(ended) < opts.grace) {
    drain(20);
    for (pid_t pid; (pid = ::waitpid(-1, nullptr, WNOHANG)) > 0;)
      if (pid > program)
        ++orphans;
  }
  long last_pid = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last_pid;
  termios modes_after;
  bool modes_kept = ::tcgetattr(slave, &modes_after) == 0 &&
                    same_modes(modes_before, modes_after);
  bool nonblock = (::fcntl(slave, F_GETFL) & O_NONBLOCK) != 0;
  std::vector<process> left = own_left();
  if (!opts.after.empty())
    run_on_terminal(opts.after, master, slave);

  std::ofstream report(opts.report);
  report << "status " << shell_status(status) << "\n";
  if (WIFSIGNALED(status))
    report << "signal " << WTERMSIG(status) << "\n";
  report << "hwm " << hwm << "\n";
  report << "wall_ns "
         << (end.tv_sec - start.tv_sec) * 1000000000L +
                (end.tv_nsec - start.tv_nsec)
         << "\n";
  report << "cpu_ns " << cpu_ns << "\n";
  report << "processes " << last_pid - program + 1 << "\n";
  report << "orphans " << orphans << "\n";
  report << "tty_nonblock " << nonblock << "\n";
  report << "tty_modes_kept " << modes_kept << "\n";
  for (const process& p : left)
    report << "left " << p.pid << " " << p.comm << "\n";
  for (const process& p : live_processes()) {
    if (p.pid == 1)
      continue;
    if (p.pid < program)
      report << "decoy " << p.pid << " " << p.comm << "\n";
    ::kill(p.pid, SIGKILL);
  }
  return report.good() ? 0 : 125;
}

}  // namespace

int main(int argc, char* argv[]) {
  options opts = parse(argc, argv);
  int namespaces = CLONE_NEWNS | CLONE_NEWPID;
  if (opts.no_network)
    namespaces |= CLONE_NEWNET;
  if (::unshare(namespaces) != 0)
    die("cannot make namespaces (are you root?)");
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
