#include "sandbox_shapes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sandbox_hold.h"
#include "sandbox_system.h"

namespace sandbox {
namespace {

std::string own_v2_group() {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    if (line.rfind("0::", 0) == 0)
      return line.substr(3);
  }
  return "/no-v2-group";
}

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
    // The terminal, which init's session has let go of: no shell is above.
    if (::setsid() < 0 || ::ioctl(t.ctty, TIOCSCTTY, 0) != 0)
      die("cannot lead a session on the terminal");
    return;
  }
  if (opts.terminal_free) {
    // For a session that the program makes to take.
    if (::setsid() < 0)
      die("cannot start a session");
    return;
  }
  ::setpgid(0, 0);
  if (!opts.background)
    give_terminal(t.ctty, ::getpid());
}

// What the caller hands on: the standard descriptors and no other, as a
// login session would; no core image unless --cores; the signals blocked
// and ignored as --block and --ignore say.
void set_up_the_callers_streams(const options& opts, const terminal& t) {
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

// A /proc that lists nothing, as in a chroot or a mount namespace that has
// none: for the program alone, in mounts of its own, so that init still
// sees every process.
void hide_proc() {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("tmpfs", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)
    die("cannot hide /proc");
}

[[noreturn]] void exec_program(const options& opts, const terminal& t,
                               const process_limit& limit, int go) {
  if (go >= 0)
    sandbox::wait_to_be_followed(go);
  limit.join();
  take_place(opts, t);
  set_up_the_callers_streams(opts, t);
  if (opts.no_proc)
    hide_proc();
  if (opts.foreign_tty)
    drop_capabilities();
  ::execvp(opts.program[0], opts.program.data());
  (void)std::fprintf(stderr, "sandbox: cannot run %s: %s\n", opts.program[0],
                     std::strerror(errno));
  ::_exit(127);
}

}  // namespace

process_limit::process_limit(int most, const std::string& name) {
  if (most > 0)
    limited_ = make("/sys/fs/cgroup/pids/" + name, most) ||
               make("/sys/fs/cgroup" + own_v2_group() + "/" + name, most);
}

void process_limit::join() const {
  if (limited_)
    write_file((dir_ + "/cgroup.procs").c_str(), "0");
}

void process_limit::remove() const {
  if (limited_)
    ::rmdir(dir_.c_str());
}

bool process_limit::make(const std::string& dir, int most) {
  const std::string parent = dir.substr(0, dir.rfind('/'));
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

namespace {

// Init's session lets go of the terminal, for a session that the program
// leads to take it: taking it from a session that holds it needs a
// privilege that a user namespace does not give over the machine's
// terminals. The SIGHUP that letting go sends init's own group is dropped.
void let_go_of_terminal(const terminal& t) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved = {};
  ::sigaction(SIGHUP, &ignore, &saved);
  if (::ioctl(t.ctty, TIOCNOTTY) != 0)
    die("cannot let go of the terminal");
  ::sigaction(SIGHUP, &saved, nullptr);
}

}  // namespace

started start_program(const options& opts, const terminal& t,
                      const process_limit& limit) {
  if (opts.session_leader || opts.terminal_free)
    let_go_of_terminal(t);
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
  if (!opts.no_ctty && !opts.session_leader && !opts.terminal_free)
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

}  // namespace sandbox
