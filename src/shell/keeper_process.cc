#include "shell/keeper_process.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/scratch_files.h"
#include "common/unique_fd.h"
#include "common/warn.h"
#include "shell/children.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

extern "C" void note_child(int /*signo*/) {}

// What the keeper has running: telnet's shell, which it leaves uncollected
// until told, and the command line that the driver waits for.
struct running {
  pid_t telnet = -1;
  pid_t line = -1;
};

// Standard input anew, on the same terminal: the file status flags that
// telnet sets (O_NONBLOCK) then stay on its own open file description, not
// on the one that the caller and any other run share. Where the terminal
// cannot be opened by its name, telnet keeps the inherited one.
void take_own_terminal() {
  const char* name = ::ttyname(STDIN_FILENO);
  if (name == nullptr)
    return;
  const unique_fd own(::open(name, O_RDWR | O_NOCTTY));
  if (own)
    (void)::dup2(own.get(), STDIN_FILENO);
}

// The shell that becomes telnet: in the job's process group, on a terminal
// description of its own, dying with the keeper should the keeper be
// killed.
pid_t start_telnet(const std::string& line, pid_t job) {
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)::setpgid(0, job);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self)
      ::_exit(127);
    take_own_terminal();
    exec_shell(line);
  }
  if (pid < 0) {
    warn("cannot fork");
    return -1;
  }
  (void)::setpgid(pid, job);  // Whichever of the two comes first.
  return pid;
}

// The driver is gone. Telnet goes first and the terminal is put back at
// once, before the driver's caller can take the terminal back and adopt
// the modes that telnet left; then everything is killed and collected, and
// only then, with nothing of the run left to write them, the files go.
[[noreturn]] void clean_up_after_driver(
    const running& now, scratch_files& files, pid_t job,
    const std::optional<terminal_state>& terminal) {
  if (now.telnet > 0)
    (void)::kill(now.telnet, SIGKILL);
  if (terminal)
    terminal->restore(job);
  if (now.line > 0)
    (void)::kill(now.line, SIGKILL);
  end_children(now.telnet);
  files.remove();
  ::_exit(0);
}

void answer(const keeper_link& link, keeper_word word, int value = 0) {
  // A driver that is gone is found out by the next receive.
  (void)link.send(keeper_message(word, value));
}

}  // namespace

void run_keeper(const keeper_link& link, const std::string& dir, pid_t job,
                const std::optional<terminal_state>& terminal) {
  // Out of the job's process group: what is sent to the job misses it.
  (void)::setpgid(0, 0);
  // Every signal waits, but for SIGCHLD inside ppoll: nothing that is meant
  // for the run, or typed at the terminal, may end the keeper before it has
  // cleaned up.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction child = {};
  child.sa_handler = note_child;
  sigemptyset(&child.sa_mask);
  if (::sigaction(SIGCHLD, &child, nullptr) != 0)
    warn("cannot catch SIGCHLD");
  sigset_t wait_mask = all;
  sigdelset(&wait_mask, SIGCHLD);
  become_subreaper();

  std::optional<scratch_files> files = scratch_files::create(dir);
  keeper_message made(keeper_word::files_made);
  if (files) {
    made.text = files->capture.path() + '\0' + files->pids.path();
    made.fd.reset(::fcntl(files->pids.fd(), F_DUPFD_CLOEXEC, 0));
    if (!made.fd) {
      warn("cannot open " + files->pids.path());
      files.reset();
    }
  }
  if (!files) {
    answer(link, keeper_word::no_files, errno);
    ::_exit(0);
  }
  (void)link.send(made);

  running now;
  for (;;) {
    pollfd watched = {link.fd(), POLLIN, 0};
    const int ready = ::ppoll(&watched, 1, nullptr, &wait_mask);
    int status = 0;
    if (now.line > 0 && ::waitpid(now.line, &status, WNOHANG) == now.line) {
      now.line = -1;
      answer(link, keeper_word::ran, status);
    }
    if (ready <= 0)
      continue;
    // A driver that is gone asks nothing more: not a moment is lost on
    // reading what it may have sent last.
    if ((watched.revents & (POLLHUP | POLLERR)) != 0)
      clean_up_after_driver(now, *files, job, terminal);
    std::optional<keeper_message> asked = link.receive();
    if (!asked)
      clean_up_after_driver(now, *files, job, terminal);
    switch (asked->word) {
      case keeper_word::start:
        asked->channel.apply();
        now.telnet = start_telnet(asked->text, job);
        answer(link, keeper_word::started, now.telnet);
        break;
      case keeper_word::run:
        asked->channel.apply();
        now.line = spawn_shell(asked->text, job);
        if (now.line < 0)
          answer(link, keeper_word::ran, cannot_run_status);
        break;
      case keeper_word::end_all:
        end_children(now.telnet);
        now.telnet = -1;
        if (std::exchange(now.line, -1) > 0)
          answer(link, keeper_word::ran, SIGKILL);
        answer(link, keeper_word::ended);
        break;
      case keeper_word::remove_files:
        files->remove();
        answer(link, keeper_word::removed);
        break;
      case keeper_word::dismiss:
        end_children(-1);
        files->remove();
        ::_exit(0);
      default:
        break;  // No question of the driver's.
    }
  }
}

}  // namespace bannerpeek
