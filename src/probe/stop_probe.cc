/*
 * Two shell commands, joined by the PID file and the environment, do the work: the first writes
 * the ids, and the first line read back is exported for the second. Without an id no kill runs,
 * but the channel is still cleared.
 */
#include "probe/stop_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/warn.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// Room for 14 characters and the terminating zero.
constexpr int pid_text_size = 15;

file_stream open_for_reading(const scratch_file& file) {
  // A duplicate, so that closing the stream leaves the scratch file's own descriptor open.
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    warn("cannot read " + file.path());
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "r");
  if (stream == nullptr) {
    warn("cannot read " + file.path());
    ::close(fd);
  }
  return file_stream(stream);
}

}  // namespace

std::string lookup_command(const std::string& pid_path) {
  // From "  412 pts/0 telnet" grep -o keeps "  412", and tr makes that "412".
  return "ps | grep -v PID | grep telnet | grep -Eo '^ *[0-9]+' | tr -d ' ' >" +
         shell_quote(pid_path);
}

std::string kill_command() { return "kill -9 $THEPID &>/dev/null"; }

std::optional<std::string> read_pid_text(std::FILE* stream) {
  char buf[pid_text_size];
  // An empty file, as when no telnet was found, ends here.
  if (std::fgets(buf, sizeof buf, stream) == nullptr)
    return std::nullopt;
  return std::string(buf);
}

std::optional<std::string> find_probe_pid(scratch_files& files) {
  run_shell(lookup_command(files.pids.path()));
  files.pid_stream = open_for_reading(files.pids);
  if (!files.pid_stream)
    return std::nullopt;
  return read_pid_text(files.pid_stream.get());
}

void kill_probe(const check_target& target,
                const std::optional<std::string>& pid_text) {
  if (pid_text) {
    export_pid(*pid_text);
    run_shell(kill_command());
  }
  clear_channel(target);
}

void stop_probe(const check_target& target, scratch_files& files) {
  kill_probe(target, find_probe_pid(files));
}

}  // namespace bannerpeek
