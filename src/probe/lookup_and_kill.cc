#include "probe/lookup_and_kill.h"

#include "probe/file_stream.h"
#include "shell/environment.h"
#include "shell/quote.h"

namespace bannerpeek {

std::string lookup_command(const std::string& pid_path) {
  // From " 2240 pts/0 ..." grep -Eo keeps " 2240", and tr takes out the padding.
  return "ps | grep -v PID | grep telnet | grep -Eo '^ *[0-9]+' | tr -d ' ' >" +
         shell_quote(pid_path);
}

// Unquoted, $THEPID is split into words, which drops the line end that line_of_id keeps: "123\n"
// reaches kill as 123.
std::string kill_command() { return "kill -9 $THEPID &>/dev/null"; }

std::optional<std::string> line_of_id(std::FILE* stream, pid_t pid) {
  const std::string id = std::to_string(pid);
  std::optional<std::string> found;
  for_each_line(stream, [&](std::string_view line) {
    if (line == id || line == id + "\n")
      found = line;
    return !found;
  });
  return found;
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

void kill_probe_and_clear_channel(const check_target& target,
                                  line_runner& runner,
                                  const std::optional<std::string>& pid_text) {
  if (pid_text) {
    export_pid(*pid_text);
    (void)runner.run(kill_command());  // Telnet dead or not, the run goes on.
  }
  clear_channel(target);
}

void stop_probe(const check_target& target, line_runner& runner,
                const scratch_files& files, pid_t telnet) {
  kill_probe_and_clear_channel(target, runner,
                               find_probe_pid(runner, files, telnet));
}

}  // namespace bannerpeek
