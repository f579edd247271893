#include "probe/lookup_and_kill.h"

#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "common/environment.h"
#include "common/warn.h"
#include "shell/quote.h"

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

struct file_closer {
  void operator()(std::FILE* stream) const {
    (void)std::fclose(stream);  // Only read from: nothing is lost.
  }
};
using file_stream = std::unique_ptr<std::FILE, file_closer>;

// A stream of its own on FD, read from the start.
file_stream open_for_reading(int fd, const std::string& path) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = own < 0 ? nullptr : ::fdopen(own, "r");
  if (stream == nullptr) {
    warn("cannot read " + path);
    if (own >= 0)
      (void)::close(own);  // Never used.
    return nullptr;
  }
  std::rewind(stream);
  return file_stream(stream);
}

}  // namespace

std::string lookup_command(const std::string& pid_path) {
  return "ps | grep -v PID | grep telnet | grep -Eo '^ *[0-9]+' | tr -d ' ' >" +
         shell_quote(pid_path);
}

std::string kill_command() { return "kill -9 $THEPID &>/dev/null"; }

std::optional<std::string> line_of_id(std::FILE* stream, pid_t pid) {
  const std::string id = std::to_string(pid);
  line_buffer buf;
  for (ssize_t n; (n = ::getline(&buf.data, &buf.size, stream)) > 0;) {
    std::string line(buf.data, static_cast<size_t>(n));
    if (line == id || line == id + "\n")
      return line;
  }
  return std::nullopt;
}

std::optional<std::string> find_probe_pid(line_runner& runner,
                                          const scratch_files& files,
                                          pid_t telnet) {
  // Its status says nothing that the PID file does not.
  (void)runner.run(lookup_command(files.pid_file.path()));
  const file_stream pid_file =
      open_for_reading(files.pid_file.fd(), files.pid_file.path());
  if (!pid_file)
    return std::nullopt;
  return line_of_id(pid_file.get(), telnet);
}

void kill_probe(const check_target& target, line_runner& runner,
                const std::optional<std::string>& pid_text) {
  if (pid_text) {
    export_pid(*pid_text);
    (void)runner.run(kill_command());  // Telnet dead or not, the run goes on.
  }
  clear_channel(target);
}

void stop_probe(const check_target& target, line_runner& runner,
                const scratch_files& files, pid_t telnet) {
  kill_probe(target, runner, find_probe_pid(runner, files, telnet));
}

}  // namespace bannerpeek
