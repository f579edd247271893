// sandbox: runs one program as a person would from a terminal of its own,
// and reports what the program left behind.
//
//   sandbox --vartmp DIR --report FILE [--chdir DIR] [--stdin tty|null]
//           [--vartmp-mode bind|readonly|full|missing]
//           [--interrupt ctrl-c|INT|TERM|HUP@SECONDS] -- PROGRAM [ARG...]
//
// The program runs in private PID and mount namespaces, so that nothing it
// kills can lie outside them, with DIR mounted over /var/tmp and a new
// pseudo-terminal as its controlling terminal, foreground process group and
// (unless --stdin null) standard input. Standard output and error are the
// sandbox's own. --vartmp-mode makes /var/tmp read-only, full (no inode
// left) or missing instead; --interrupt types Ctrl-C on the terminal, or
// sends the program a signal, SECONDS after its start.
//
// The sandbox itself is init of the namespace and the terminal's session
// leader: when the program has ended it writes to FILE "status N" (N as a
// shell gives it in $?), "signal N" when a signal ended it, "hwm KB" for its
// peak resident memory, "wall_ns" and "cpu_ns" for its wall time and its own
// CPU time, "processes N" for how many processes it and its descendants
// started, itself included, and "left PID" for each telnet still alive; it
// kills those and ends, taking the namespace with it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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
  bool stdin_tty = true;
  std::string interrupt;  // "ctrl-c" or a signal name; empty for none.
  double interrupt_at = 0;
  std::vector<char*> program;
};

int signal_named(const std::string& name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  errno = EINVAL;
  die("unknown signal " + name);
}

options parse(int argc, char* argv[]) {
  options opts;
  int i = 1;
  for (; i + 1 < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--vartmp") opts.vartmp = value;
    else if (flag == "--report") opts.report = value;
    else if (flag == "--chdir") opts.chdir = value;
    else if (flag == "--stdin") opts.stdin_tty = value == "tty";
    else if (flag == "--vartmp-mode") opts.vartmp_mode = value;
    else if (flag == "--interrupt") {
      size_t at = value.find('@');
      opts.interrupt = value.substr(0, at);
      opts.interrupt_at = std::stod(value.substr(at + 1));
    }
    else break;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc ||
      opts.vartmp.empty() || opts.report.empty()) {
    std::fprintf(stderr,
                 "usage: sandbox --vartmp DIR --report FILE [--chdir DIR] "
                 "[--stdin tty|null] -- PROGRAM [ARG...]\n");
    std::exit(125);
  }
  for (++i; i < argc; ++i) opts.program.push_back(argv[i]);
  opts.program.push_back(nullptr);
  return opts;
}

std::string comm_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

std::vector<pid_t> live_telnets() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) die("cannot open /proc");
  while (dirent* entry = ::readdir(proc)) {
    std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    bool zombie = line.find(") Z ") != std::string::npos;
    if (!zombie && comm_of(name) == "telnet") pids.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return pids;
}

[[noreturn]] void exec_program(const options& opts, int master, int slave) {
  ::setpgid(0, 0);
  std::signal(SIGTTOU, SIG_IGN);
  ::tcsetpgrp(slave, ::getpid());
  std::signal(SIGTTOU, SIG_DFL);
  int in = opts.stdin_tty ? slave : ::open("/dev/null", O_RDONLY);
  ::dup2(in, STDIN_FILENO);
  ::close(master);
  if (slave != STDIN_FILENO) ::close(slave);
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
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

double seconds_since(const timespec& start) {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec - start.tv_sec) +
         double(now.tv_nsec - start.tv_nsec) / 1e9;
}

int shell_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

// Init of the namespace: starts the program, keeps its terminal drained,
// reaps whatever is orphaned to it, and reports.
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
  if (::setsid() < 0) die("cannot start a session");
  int slave = ::open(::ptsname(master), O_RDWR);
  if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
    die("cannot take the terminal");
  winsize size{24, 80, 0, 0};
  ::ioctl(slave, TIOCSWINSZ, &size);

  // A child's end wakes the loop at once, so that its wall time is exact.
  if (::pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0) die("cannot pipe");
  std::signal(SIGCHLD, note_child_ended);

  timespec start, end;
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t program = ::fork();
  if (program < 0) die("cannot fork");
  if (program == 0) exec_program(opts, master, slave);
  ::setpgid(program, program);

  bool interrupt_due = !opts.interrupt.empty();
  long hwm = 0, cpu_ns = 0;
  int status = 0;
  for (bool running = true; running;) {
    if (interrupt_due && seconds_since(start) >= opts.interrupt_at) {
      interrupt_due = false;
      if (opts.interrupt == "ctrl-c") {
        if (::write(master, "\x03", 1) != 1) die("cannot type on the terminal");
      } else {
        ::kill(program, signal_named(opts.interrupt));
      }
    }
    hwm = std::max(hwm, peak_memory_kb(program));
    cpu_ns = std::max(cpu_ns, cpu_time_ns(program));
    pollfd pfds[] = {{master, POLLIN, 0}, {child_ended[0], POLLIN, 0}};
    if (::poll(pfds, 2, 20) > 0) {
      char buf[4096];
      if ((pfds[0].revents & POLLIN) && ::read(master, buf, sizeof buf) < 0 &&
          errno != EINTR && errno != EAGAIN)
        die("cannot read the terminal");
      while (::read(child_ended[0], buf, sizeof buf) > 0) {
      }
    }
    // Read while it is a zombie: the last word on its CPU time.
    cpu_ns = std::max(cpu_ns, cpu_time_ns(program));
    int st;
    for (pid_t pid; (pid = ::waitpid(-1, &st, WNOHANG)) > 0;) {
      if (pid == program) {
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        status = st;
        running = false;
      }
    }
  }
  long last_pid = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> last_pid;

  std::ofstream report(opts.report);
  report << "status " << shell_status(status) << "\n";
  if (WIFSIGNALED(status)) report << "signal " << WTERMSIG(status) << "\n";
  report << "hwm " << hwm << "\n";
  report << "wall_ns " << (end.tv_sec - start.tv_sec) * 1000000000L +
                              (end.tv_nsec - start.tv_nsec)
         << "\n";
  report << "cpu_ns " << cpu_ns << "\n";
  report << "processes " << last_pid - program + 1 << "\n";
  for (pid_t pid : live_telnets()) {
    report << "left " << pid << "\n";
    ::kill(pid, SIGKILL);
  }
  return report.good() ? 0 : 125;
}

}  // namespace

int main(int argc, char* argv[]) {
  options opts = parse(argc, argv);
  if (::unshare(CLONE_NEWNS | CLONE_NEWPID) != 0)
    die("cannot make namespaces (are you root?)");
  pid_t init = ::fork();
  if (init < 0) die("cannot fork");
  if (init == 0) std::exit(run_as_init(opts));
  int status;
  while (::waitpid(init, &status, 0) < 0)
    if (errno != EINTR) die("cannot wait");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
