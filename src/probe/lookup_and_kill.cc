#include "probe/lookup_and_kill.h"

#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/warn.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// The buffer that getline(3) grows as it needs.
struct line_buffer {
  line_buffer() = default;
  line_buffer(const line_buffer&) = delete;
  line_buffer& operator=(const line_buffer&) = delete;
  ~line_buffer() { std::free(data); }

  char* data = nullptr;
  size_t size = 0;
};

file_stream open_for_reading(const scratch_file& file) {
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
  return "ps | grep -v PID | grep telnet | grep -Eo '^ *[0-9]+' | tr -d ' ' >" +
         shell_quote(pid_path);
}

std::string kill_command() { return "kill -9 $THEPID &>/dev/null"; }

std::optional<std::string> line_naming(std::FILE* stream, pid_t pid) {
  const std::string id = std::to_string(pid);
  line_buffer buf;
  for (ssize_t n; (n = ::getline(&buf.data, &buf.size, stream)) > 0;) {
    std::string line(buf.data, static_cast<size_t>(n));
    if (line == id || line == id + "\n")
      return line;
  }
  return std::nullopt;
}

std::optional<std::string> find_probe_pid(scratch_files& files,
                                          std::optional<pid_t> own_telnet) {
  run_shell(lookup_command(files.pids.path()));
  files.pid_stream = open_for_reading(files.pids);
  if (!files.pid_stream || !own_telnet)
    return std::nullopt;
  return line_naming(files.pid_stream.get(), *own_telnet);
}

void kill_probe(const check_target& target,
                const std::optional<std::string>& pid_text) {
  if (pid_text) {
    export_pid(*pid_text);
    run_shell(kill_command());
  }
  clear_channel(target);
}

void stop_probe(const check_target& target, scratch_files& files,
                std::optional<pid_t> own_telnet) {
  kill_probe(target, find_probe_pid(files, own_telnet));
}

}  // namespace bannerpeek
