#include "run_times.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "failure.h"

namespace bench {
namespace {

constexpr const char* tracefs = "/sys/kernel/tracing";
constexpr long tracefs_magic = 0x74726163;  // TRACEFS_MAGIC.

bool is_tracefs(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && fs.f_type == tracefs_magic;
}

// Mounts tracefs where the machine has not, in a mount namespace that this
// process and its children alone see, so that the machine keeps no mount.
void reach_tracefs() {
  if (is_tracefs(tracefs))
    return;
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tracefs", tracefs, "tracefs", 0, nullptr) != 0)
    die(std::string("cannot mount tracefs on ") + tracefs +
        " (the bench needs root, for the scheduler's accounting)");
}

void put(const std::string& path, std::string_view value) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const bool written = fd >= 0 && ::write(fd, value.data(), value.size()) ==
                                      static_cast<ssize_t>(value.size());
  if (fd < 0 || !written) {
    const int error = errno;
    if (fd >= 0)
      (void)::close(fd);  // Only its write's failure matters.
    errno = error;
    die("cannot write " + path);
  }
  if (::close(fd) != 0)
    die("cannot write " + path);
}

// The number after " KEY=" in TEXT, or -1.
long long field(std::string_view text, const char* key) {
  std::string look(1, ' ');
  look.append(key).push_back('=');
  const size_t at = text.find(look);
  if (at == std::string_view::npos)
    return -1;
  return std::strtoll(text.data() + at + look.size(), nullptr, 10);
}

// The events that the instance's buffers lost before they were read.
long long overruns(const std::string& instance) {
  long long lost = 0;
  for (long cpu = 0;; ++cpu) {
    std::ifstream stats(instance + "/per_cpu/cpu" + std::to_string(cpu) +
                        "/stats");
    if (!stats)
      return lost;
    for (std::string word; stats >> word;) {
      long long n = 0;
      if ((word == "overrun:" || word == "dropped") && stats >> n)
        lost += n;
    }
  }
}

}  // namespace

run_times::instance::instance() {
  reach_tracefs();
  path_ = std::string(tracefs) + "/instances/bannerpeek-bench." +
          std::to_string(::getpid());
  if (::mkdir(path_.c_str(), 0700) != 0)
    die("cannot make " + path_);
}

run_times::instance::~instance() {
  if (::rmdir(path_.c_str()) != 0)
    (void)std::fprintf(stderr, "bench: cannot remove %s: %s\n", path_.c_str(),
                       std::strerror(errno));  // Nowhere else.
}

run_times::run_times() {
  const std::string& at = instance_.path();
  // Each clock is the machine's, so that the CPUs' events go in order.
  put(at + "/trace_clock", "mono");
  const std::string sched = at + "/events/sched/";
  // A process of the tool's is a fork of one, or of the sandbox that then
  // execs the driver: counted from its fork, as the script's bash is.
  put(sched + "sched_process_fork/filter",
      "child_comm == \"bannerpeek\" || child_comm == \"sandbox\"");
  put(sched + "sched_stat_runtime/filter",
      "comm == \"bannerpeek\" || comm == \"sandbox\"");
  for (const char* event : {"sched_process_fork", "sched_stat_runtime"})
    put(sched + event + "/enable", "1");
  pipe_.reset(
      ::open((at + "/trace_pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!pipe_)
    die("cannot read " + at + "/trace_pipe");
}

double run_times::take_ms(pid_t pid) {
  take();
  const auto it = ns_.find(pid);
  if (it == ns_.end())
    return 0;
  const double ms = static_cast<double>(it->second) / 1e6;
  ns_.erase(it);
  return ms;
}

void run_times::forget() {
  take();
  // Checked here, not at every read: before the figures of what was
  // counted since the last time are shown.
  if (overruns(instance_.path()) != 0) {
    errno = ENOBUFS;
    die("lost the scheduler's accounting of runs");
  }
  ns_.clear();
}

void run_times::take() {
  static char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(pipe_.get(), buf, sizeof buf);
    if (n < 0 && errno == EAGAIN)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      die("cannot read " + instance_.path() + "/trace_pipe");
    partial_.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1)
      record(std::string_view(partial_).substr(start, end - start));
    partial_.erase(0, start);
  }
}

// One line of the trace: a process's start resets its count, as its id may
// have been another's; its slices on a CPU add to it.
void run_times::record(std::string_view text) {
  if (text.find(" sched_stat_runtime: ") != std::string_view::npos) {
    const long long pid = field(text, "pid");
    const long long ns = field(text, "runtime");
    if (pid > 0 && ns > 0)
      ns_[static_cast<pid_t>(pid)] += static_cast<std::uint64_t>(ns);
  } else if (text.find(" sched_process_fork: ") != std::string_view::npos) {
    ns_[static_cast<pid_t>(field(text, "child_pid"))] = 0;
  }
}

}  // namespace bench
