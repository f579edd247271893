#include "sandbox_watch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sandbox_hold.h"
#include "sandbox_processes.h"
#include "sandbox_system.h"

namespace sandbox {
namespace {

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

// Whether a signal waits for PID, blocked or not yet taken, a stop or a
// continuation aside: one that stops the process is pending until it has
// stopped, which is no signal that another process handed on.
bool signals_pending(pid_t pid) {
  const std::uint64_t job_control =
      std::uint64_t{1} << (SIGSTOP - 1) | std::uint64_t{1} << (SIGCONT - 1);
  return (pending_signals(pid) & ~job_control) != 0;
}

// A key that the terminal turns into a signal for its foreground group.
struct key {
  const char* typed;
  int signo;
};

// Types WHAT on T, where it names a key: whether it did. The terminal
// signals its foreground group a moment later, once it has taken the key
// in, so it waits, a second at the most, until a process of the program's
// (whose id is PROGRAM) has the signal waiting, as the worker, which blocks
// it, keeps it: what comes next comes after it. Ctrl-Z stops them all.
bool type_key(const terminal& t, const std::string& what, pid_t program) {
  static const std::map<std::string, key> keys = {
      {"ctrl-c", {"\x03", SIGINT}},
      {"ctrl-\\", {"\x1c", SIGQUIT}},
      {"ctrl-z", {"\x1a", SIGTSTP}}};
  const auto k = keys.find(what);
  if (k == keys.end())
    return false;
  if (::write(t.master, k->second.typed, 1) != 1)
    die("cannot type on the terminal");
  const std::uint64_t bit = std::uint64_t{1} << (k->second.signo - 1);
  for (int tries = 0; k->second.signo != SIGTSTP && tries < 1000; ++tries) {
    for (const process& p : live_processes()) {
      if (p.pid >= program && (pending_signals(p.pid) & bit) != 0)
        return true;
    }
    ::usleep(1000);
  }
  return true;
}

// Whether PID lives, not a zombie.
bool alive(pid_t pid) {
  const std::vector<process> processes = live_processes();
  return std::any_of(processes.begin(), processes.end(),
                     [&](const process& p) { return p.pid == pid; });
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

// The watch itself: from the program's start to its end.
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
    case when::keeper_pending:
      return ids_.keeper > 0 && signals_pending(ids_.keeper);
    case when::driver_idle:
      return !signals_pending(program_);
    case when::worker_gone:
      return ids_.worker > 0 && !alive(ids_.worker);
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
  if (type_key(t_, i.what, program_))
    return;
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
  // The shell's handler took the program while the loop looked at it.
  if (shell.ended != 0)
    note_end(shell.status, shell.modes_kept_at_exit);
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

// Collects what has ended, counting the program's processes among it.
void collect_orphans(pid_t program, watch& w) {
  int status = 0;
  std::string comm;
  for (pid_t pid; (pid = collect_ended(status, comm)) > 0;)
    w.count_if_orphan(pid, comm, program);
}

}  // namespace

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

void open_transcript(const options& opts) {
  if (opts.transcript.empty())
    return;
  transcript_fd = ::open(opts.transcript.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (transcript_fd < 0)
    die("cannot create " + opts.transcript);
}

void wake_at_each_end(const options& opts) {
  if (::pipe2(child_ended, O_CLOEXEC | O_NONBLOCK) != 0)
    die("cannot pipe");
  if (!opts.hold || opts.hold->late)
    (void)std::signal(SIGCHLD, note_child_ended);
}

void act_as_shell(const terminal& t, const termios& modes, pid_t program) {
  shell.tty = t.slave;
  shell.ctty = t.ctty;
  shell.modes = modes;
  shell.program = program;
  take_back();  // Should it have ended already.
}

void watch_program(const options& opts, const terminal& t, const started& s,
                   termios& modes_before, int trigger, watch& w) {
  watcher watcher(opts, t, s.program, modes_before, trigger, w);
  if (s.held)
    watcher.hold(*s.held);
  if (s.ended)
    watcher.ended_first(*s.ended);
  watcher.run();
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

}  // namespace sandbox
