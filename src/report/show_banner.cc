#include "report/show_banner.h"

#include <cstring>
#include <optional>

#include <sys/wait.h>
#include <unistd.h>

#include "common/fixed_waits.h"
#include "common/visible_text.h"
#include "common/warn.h"
#include "probe/capture_limits.h"
#include "probe/file_stream.h"
#include "report/telnet_notices.h"
#include "shell/exit_status.h"
#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {
namespace {

// Telnet's notices ("Trying", "Connected", "Escape character") and login
// prompts hold one of these.
constexpr const char* filter_words[] = {"trying", "connect", "login", "escape"};

// SIZE, in bytes, as a person says it: "1 MiB", "100 KiB", "1000 bytes".
std::string size_in_words(off_t size) {
  if (size % (1 << 20) == 0)
    return std::to_string(size >> 20) + " MiB";
  if (size % (1 << 10) == 0)
    return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " bytes";
}

// Nothing of the service's was shown: what telnet's own notices tell
// instead, on standard error.
void say_what_telnet_noticed(const scratch_files& files,
                             std::optional<int> telnet_exited) {
  const file_stream capture =
      open_for_reading(files.capture.fd(), files.capture.path());
  if (capture)
    warnx(what_telnet_noticed(capture.get(), probe_window_seconds,
                              telnet_exited));
}

// Why the filter, which ended with STATUS, did not run to its end, or
// nothing where it did.
std::optional<std::string> filter_failure(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return std::nullopt;
  const std::string how = status == cannot_run_status ? "could not be run"
                          : WIFSIGNALED(status) ? "was " + how_it_ended(status)
                                                : how_it_ended(status);
  return "cannot show the report: the filter " + how;
}

}  // namespace

std::string banner_filter_command(const std::string& capture_path) {
  std::string line = "cat " + shell_quote(capture_path);
  // -a: a greeting with a NUL byte, or bytes that the locale does not take,
  // is still text to show, not a "binary file" to summarise.
  for (const char* word : filter_words)
    line += std::string(" | LC_ALL=C grep -avi ") + word;
  // The line's status says whether every command of it ran to its end:
  // cat's 0, and each grep's 0, or 1 where it let no line through.
  return line +
         "; s=(\"${PIPESTATUS[@]}\"); ((s[0] == 0)) || exit \"${s[0]}\";"
         " for x in \"${s[@]}\"; do ((x < 2)) || exit \"$x\"; done";
}

std::optional<std::string> show_banner(const scratch_files& files,
                                       line_runner& runner, report_output& out,
                                       std::optional<int> telnet_exited) {
  const capture_limits limits = capture_limits::now();
  const bool cut = cut_capture(files.capture, limits);
  size_t shown = 0;
  std::optional<visible_text> visible;
  // A terminal would act on what the service sent: it gets it in a form
  // that it can only show. A pipe or a file gets the service's bytes as
  // they stand: callers that read them rely on that. Either way the
  // filter's words work on the service's own bytes.
  if (::isatty(STDOUT_FILENO) == 1)
    visible = visible_text::for_users_locale();
  // What grep says of its own goes to standard error; of its status, only
  // whether it ran to its end matters here.
  const int status = runner.run_caught(
      banner_filter_command(files.capture.path()), [&](std::string_view bytes) {
        shown += bytes.size();
        out.write(visible ? visible->feed(bytes) : std::string(bytes));
      });
  if (visible)
    out.write(visible->finish());
  out.write("\n");
  if (std::optional<std::string> failure = filter_failure(status))
    return failure;
  if (cut) {
    warnx("only the first " + size_in_words(limits.kept) +
          " of what telnet wrote was kept");
  } else if (const int error = capture_room(files.capture, limits);
             error != 0) {
    return "what telnet wrote may not all have been kept in " +
           std::string(scratch_dir) + ": " + std::strerror(error);
  } else if (shown == 0) {
    say_what_telnet_noticed(files, telnet_exited);
  }
  return std::nullopt;
}

}  // namespace bannerpeek
