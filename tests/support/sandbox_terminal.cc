/*
 * Opens the pseudo-terminals, makes one the session's controlling terminal, and passes its
 * foreground from group to group. The caller's group gets the foreground back after each command
 * run here. Mode checks compare the terminal with a saved termios and change nothing.
 */
#include "sandbox_terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox_system.h"

namespace sandbox {

namespace {

// A new pseudo-terminal: its master's descriptor and its slave's.
std::pair<int, int> open_pseudo_terminal() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    die("cannot open a pseudo-terminal");
  // O_NOCTTY keeps the open from taking the terminal as controlling; open_terminal does that
  // explicitly, on the one it chooses.
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0)
    die("cannot open a pseudo-terminal");
  winsize size{24, 80, 0, 0};
  ::ioctl(slave, TIOCSWINSZ, &size);
  return {master, slave};
}

}  // namespace

terminal open_terminal(bool other_ctty) {
  terminal t;
  std::tie(t.master, t.slave) = open_pseudo_terminal();
  std::tie(t.ctty_master, t.ctty) =
      other_ctty ? open_pseudo_terminal() : std::pair{t.master, t.slave};
  // Must precede TIOCSCTTY, which only a session leader without a controlling terminal may use.
  if (::setsid() < 0)
    die("cannot start a session");
  if (::ioctl(t.ctty, TIOCSCTTY, 0) != 0 ||
      ::tcgetattr(t.ctty, &t.ctty_modes) != 0)
    die("cannot take the terminal");
  return t;
}

void give_terminal(int tty, pid_t pgid) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigset_t saved;
  ::sigprocmask(SIG_BLOCK, &ttou, &saved);
  ::tcsetpgrp(tty, pgid);
  ::sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void run_on_terminal(const std::string& command, const terminal& t) {
  pid_t pid = ::fork();
  if (pid < 0)
    die("cannot fork");
  if (pid == 0) {
    ::setpgid(0, 0);
    // Done in the child before the exec, so bash is already in the foreground when it first
    // touches the terminal.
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
  // Otherwise the foreground would stay with the group of the job that has ended.
  give_terminal(t.ctty, ::getpgrp());
}

bool modes_are(int tty, const termios& expected) {
  termios now;
  // A terminal that cannot be read counts as changed. Fields are compared one by one, leaving out
  // the separate speed fields and any padding.
  return ::tcgetattr(tty, &now) == 0 && now.c_iflag == expected.c_iflag &&
         now.c_oflag == expected.c_oflag && now.c_cflag == expected.c_cflag &&
         now.c_lflag == expected.c_lflag &&
         std::memcmp(now.c_cc, expected.c_cc, sizeof now.c_cc) == 0;
}

bool modes_kept(const terminal& t, const termios& expected) {
  // Equal descriptors mean a single terminal, which the first check has covered.
  return modes_are(t.slave, expected) &&
         (t.ctty == t.slave || modes_are(t.ctty, t.ctty_modes));
}

}  // namespace sandbox
