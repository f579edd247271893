#include "worker/worker.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/children.h"
#include "common/fixed_waits.h"
#include "common/unique_fd.h"
#include "common/warn.h"
#include "probe/capture_limits.h"
#include "probe/lookup_and_kill.h"
#include "probe/start_probe.h"
#include "report/show_banner.h"
#include "shell/environment.h"
#include "shell/exit_status.h"
#include "shell/line_runner.h"
#include "shell/run_shell.h"
#include "worker/finish_run.h"
#include "worker/interruptions.h"

namespace bannerpeek {
namespace {

constexpr int killed_status = SIGKILL;  // As waitpid gives it.

// The exit status of the child PID, where it has exited, leaving it to be
// collected: its id stays its own.
std::optional<int> exit_status_if_exited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid || info.si_code != CLD_EXITED)
    return std::nullopt;
  return info.si_status;
}

class worker final : public line_runner {
 public:
  worker(const worker_plan& plan, scratch_files& files)
      : target_(plan.target),
        terminal_(plan.terminal),
        out_(plan.out),
        files_(files) {}

  int run();

  // Each line in this process's group, the job's; a line that an
  // interruption cuts short ends with all else that runs.
  int run(const std::string& command_line) override;
  int run_caught(const std::string& command_line,
                 const std::function<void(std::string_view)>& show) override;

 private:
  bool probe();
  void wait_out_the_window();
  int cannot_start_telnet();
  int wait_for_line(pid_t pid, interruption_count seen);
  void end_what_runs();
  void restore_terminal() const;

  const check_target& target_;
  const std::optional<terminal_state>& terminal_;
  report_output& out_;
  scratch_files& files_;
  // Telnet's shell, left uncollected, its id telnet's, until all ends.
  pid_t telnet_ = -1;
  // Its exit status, where it exited by itself within its window.
  std::optional<int> telnet_exited_;
  // What watched the capture in the window, closed as the worker ends.
  unique_fd capture_changes_;
  int start_error_ = 0;
};

int worker::run() {
  out_.write("Checking via telnet: ");
  export_target(target_);
  if (!probe())
    return cannot_start_telnet();
  std::optional<std::string> not_whole;
  if (!interrupted())
    not_whole = show_banner(files_, *this, out_, telnet_exited_);
  const int status = finish_run(files_, terminal_, *this);
  // By now, an interruption that ended the filter has come.
  if (not_whole && !interrupted())
    warnx(*not_whole);
  out_.warn_if_lost();
  return out_.lost() || not_whole ? 1 : exit_status(status);
}

// Starts telnet, gives it its window, and stops it: false when it cannot be
// started.
bool worker::probe() {
  const std::optional<pid_t> telnet = start_probe(target_, files_);
  // Kept now: the look at interruptions that follows may change errno.
  start_error_ = errno;
  if (!telnet && !interrupted())
    return false;
  telnet_ = telnet.value_or(-1);
  wait_out_the_window();
  if (telnet)
    telnet_exited_ = exit_status_if_exited(*telnet);
  if (telnet && !interrupted())
    stop_probe(target_, *this, files_, *telnet);
  end_what_runs();
  clear_channel(target_);  // Interrupted too: reset is to see none of it.
  restore_terminal();
  return true;
}

// The probe window. A telnet that has written all that the capture takes
// would retry its failing writes at once, over and over, for the rest of
// it: it ends there, as the capture shows it.
void worker::wait_out_the_window() {
  const capture_limits limits = capture_limits::now();
  if (telnet_ >= 0)
    capture_changes_.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const int watch =
      capture_changes_
          ? ::inotify_add_watch(capture_changes_.get(),
                                files_.capture.path().c_str(), IN_MODIFY)
          : -1;
  if (watch < 0) {
    pause_unless_interrupted(probe_window_seconds);
    return;
  }
  const auto end_telnet_at_its_limit = [&] {
    char events[4096];
    while (::read(capture_changes_.get(), events, sizeof events) > 0) {}
    struct stat st;
    if (::fstat(files_.capture.fd(), &st) == 0 && st.st_size >= limits.telnet)
      (void)::kill(telnet_, SIGKILL);  // Uncollected: the id is its own.
  };
  pause_unless_interrupted(probe_window_seconds,
                           {capture_changes_.get(), end_telnet_at_its_limit});
  // Removing the watch returns at once; closing the instance waits for
  // the kernel to be done with its watches, a grace period of some
  // milliseconds, so it is left open until the worker ends.
  (void)::inotify_rm_watch(capture_changes_.get(), watch);  // Valid: it works.
}

int worker::cannot_start_telnet() {
  out_.end_line();
  errno = start_error_;
  warn("cannot fork");
  return 1;
}

int worker::run(const std::string& command_line) {
  // Whether the line is the clean-up of an interrupted run is settled
  // before it starts: an interruption that comes once it has, cuts it
  // short.
  const interruption_count seen = interruptions();
  const pid_t pid = spawn_shell(command_line, -1, channel_entries());
  if (pid < 0)
    return cannot_run_status;
  return wait_for_line(pid, seen);
}

int worker::run_caught(const std::string& command_line,
                       const std::function<void(std::string_view)>& show) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    warn("cannot create a pipe");
    return cannot_run_status;
  }
  const unique_fd from(ends[0]);
  const interruption_count seen = interruptions();
  pid_t pid = spawn_shell(command_line, -1, channel_entries(), ends[1]);
  (void)::close(ends[1]);  // The line's now: its end is what ends the pipe.
  if (pid < 0)
    return cannot_run_status;
  char buf[65536];
  while (wait_readable(from.get(), seen)) {
    const ssize_t n = ::read(from.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    show(std::string_view(buf, static_cast<size_t>(n)));
  }
  return wait_for_line(pid, seen);
}

int worker::wait_for_line(pid_t pid, interruption_count seen) {
  if (const std::optional<int> status = wait_for_child(pid, seen))
    return *status;
  // By its id too, where /proc cannot list it.
  (void)::kill(pid, SIGKILL);  // Uncollected: the id is its own.
  end_what_runs();
  return killed_status;
}

// Telnet, the line that runs and whatever they started, killed and
// collected.
void worker::end_what_runs() {
  // What cannot be found is orphaned to the keeper, which says so.
  (void)end_children(telnet_);
  telnet_ = -1;
}

void worker::restore_terminal() const {
  if (terminal_)
    terminal_->restore(::getpgrp());
}

// The report's writes: one that blocks (a pipe nobody reads yet, a
// terminal held by Ctrl-S) gives way to an interruption.
bool write_unless_interrupted(int fd, std::string_view text) {
  const interruptible_writes writes;
  return writes.write(fd, text);
}

}  // namespace

int worker_main(const worker_plan& plan, scratch_files& files) {
  take_interruptions_from(::getppid());
  write_reports_through(write_unless_interrupted);
  // Whatever telnet and the lines leave behind is the worker's to end.
  become_subreaper();
  const int status = worker(plan, files).run();
  if (const int signo = interrupting_signal())
    end_by_signal(signo);
  return status;
}

}  // namespace bannerpeek
