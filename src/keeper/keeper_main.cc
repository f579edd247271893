#include "keeper/keeper_main.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "common/warn.h"
#include "keeper/children.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

extern "C" void note_child(int /*signo*/) {}

// The device of the terminal that FD is open on, however it was opened:
// through /dev/tty, the file's own device is not the terminal's.
std::optional<unsigned> terminal_device(int fd) {
  unsigned device = 0;
  if (::ioctl(fd, TIOCGDEV, &device) != 0)
    return std::nullopt;
  return device;
}

// Standard input anew, on the same terminal: the file status flags that
// telnet sets (O_NONBLOCK) then stay on an open file description of its
// own, not on the one that the caller and any other run share. By the
// terminal's name, or, where the user may not open that (another user's
// terminal, as after su), as the controlling terminal. Where neither opens
// the same terminal, telnet keeps the inherited description.
void take_own_terminal() {
  const std::optional<unsigned> terminal = terminal_device(STDIN_FILENO);
  if (!terminal)
    return;
  const char* name = ::ttyname(STDIN_FILENO);
  for (const char* path : {name, "/dev/tty"}) {
    if (path == nullptr)
      continue;
    const unique_fd own(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (own && terminal_device(own.get()) == terminal) {
      (void)::dup2(own.get(), STDIN_FILENO);  // Else the inherited one.
      return;
    }
  }
}

// At most capture_limit bytes of what telnet writes reach the file: a
// write beyond it fails, SIGXFSZ being ignored so that it neither ends
// telnet nor has a core image written.
void cap_what_telnet_writes() {
  rlimit size;
  if (::getrlimit(RLIMIT_FSIZE, &size) == 0 &&
      (size.rlim_cur == RLIM_INFINITY ||
       size.rlim_cur > static_cast<rlim_t>(capture_limit))) {
    size.rlim_cur = capture_limit;
    (void)::setrlimit(RLIMIT_FSIZE, &size);  // Lowering cannot fail.
  }
  (void)std::signal(SIGXFSZ, SIG_IGN);  // Valid arguments: it cannot fail.
}

class keeper_loop {
 public:
  keeper_loop(const keeper_link& link, const scratch_names& names, pid_t job,
              const std::optional<terminal_state>& terminal)
      : link_(link), names_(names), job_(job), terminal_(terminal) {}

  // Answers the driver until its end of the link is closed.
  [[noreturn]] void serve();

 private:
  void hold_signals();
  void carry_out(const keeper_message& asked);
  void start_telnet(const keeper_message& asked);
  [[noreturn]] void become_telnet(const keeper_message& asked,
                                  pid_t keeper) const;
  void run(const keeper_message& asked);
  void collect_line();
  void end_all();
  [[noreturn]] void clean_up_after_driver();
  void answer(message_kind kind, int value = 0) const;
  void restore_terminal() const;

  const keeper_link& link_;
  const scratch_names& names_;
  const pid_t job_;
  const std::optional<terminal_state>& terminal_;
  sigset_t wait_mask_{};
  pid_t telnet_ = -1;  // Left uncollected, its id telnet's, until end_all.
  pid_t line_ = -1;    // The command line that the driver waits for.
};

// Every signal waits, but for SIGCHLD inside ppoll: nothing that is meant
// for the run, or typed at the terminal, may end the keeper before it has
// cleaned up.
void keeper_loop::hold_signals() {
  sigset_t all;
  sigfillset(&all);
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction child = {};
  child.sa_handler = note_child;
  sigemptyset(&child.sa_mask);
  if (::sigaction(SIGCHLD, &child, nullptr) != 0)
    warn("cannot catch SIGCHLD");
  wait_mask_ = all;
  sigdelset(&wait_mask_, SIGCHLD);
}

void keeper_loop::serve() {
  // Out of the job's process group, where it can be named: what is sent to
  // the job misses the keeper.
  if (job_ > 0)
    (void)::setpgid(0, 0);  // The driver does it too: whichever is first.
  hold_signals();
  become_subreaper();
  for (;;) {
    pollfd watched = {link_.fd(), POLLIN, 0};
    const int ready = ::ppoll(&watched, 1, nullptr, &wait_mask_);
    collect_line();
    if (ready <= 0)
      continue;
    // A driver that is gone asks nothing more: not even what it may have
    // sent last is carried out.
    if ((watched.revents & (POLLHUP | POLLERR)) != 0)
      clean_up_after_driver();
    std::optional<keeper_message> asked = link_.receive();
    if (!asked)
      clean_up_after_driver();
    carry_out(*asked);
  }
}

void keeper_loop::carry_out(const keeper_message& asked) {
  switch (asked.kind) {
    case message_kind::start_telnet:
      start_telnet(asked);
      break;
    case message_kind::run:
      run(asked);
      break;
    case message_kind::end_all:
      end_all();
      break;
    default:
      break;  // An answer: no question of the driver's.
  }
}

void keeper_loop::start_telnet(const keeper_message& asked) {
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    become_telnet(asked, self);
  if (pid < 0) {
    answer(message_kind::started, -errno);
    return;
  }
  if (job_ > 0)
    (void)::setpgid(pid, job_);  // The child does it too: whichever is first.
  telnet_ = pid;
  answer(message_kind::started, pid);
}

// In the forked child: the shell that becomes telnet, in the job's process
// group, on a terminal description of its own, its writes capped, and
// dying with KEEPER should both of the run's own processes be killed.
void keeper_loop::become_telnet(const keeper_message& asked,
                                pid_t keeper) const {
  if (job_ > 0)
    (void)::setpgid(0, job_);  // The keeper does it too: whichever is first.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != keeper)
    ::_exit(127);
  take_own_terminal();
  cap_what_telnet_writes();
  exec_shell(asked.line, asked.channel);
}

void keeper_loop::run(const keeper_message& asked) {
  line_ = spawn_shell(asked.line, job_ > 0 ? job_ : -1, asked.channel);
  if (line_ < 0)
    answer(message_kind::ran, cannot_run_status);
}

void keeper_loop::collect_line() {
  int status = 0;
  if (line_ > 0 && ::waitpid(line_, &status, WNOHANG) == line_) {
    line_ = -1;
    answer(message_kind::ran, status);
  }
}

// Telnet, the line that runs and whatever they started. A line cut short
// gets no answer of its own: the driver knows that it asked for its end.
void keeper_loop::end_all() {
  end_children(telnet_);
  telnet_ = -1;
  line_ = -1;
  answer(message_kind::ended);
}

// Telnet goes first, and the terminal is put back at once, before the
// driver's caller can take the terminal back and adopt the modes that
// telnet left. Then everything is killed and collected, the terminal put
// back again after whatever of the run set it meanwhile (a write of
// telnet's own that was under way as it was killed), and only then, with
// nothing of the run left to write them, the files go.
void keeper_loop::clean_up_after_driver() {
  if (telnet_ > 0)
    (void)::kill(telnet_, SIGKILL);  // Its end is waited for below.
  restore_terminal();
  end_children(telnet_);
  restore_terminal();
  names_.unlink_both();
  ::_exit(0);
}

void keeper_loop::answer(message_kind kind, int value) const {
  // A driver that is gone is found out by the next receive.
  (void)link_.send(keeper_message{kind, value, {}, {}});
}

void keeper_loop::restore_terminal() const {
  if (terminal_)
    terminal_->restore(job_);
}

}  // namespace

void keeper_main(const keeper_link& link, const scratch_names& names, pid_t job,
                 const std::optional<terminal_state>& terminal) {
  keeper_loop(link, names, job, terminal).serve();
}

}  // namespace bannerpeek
