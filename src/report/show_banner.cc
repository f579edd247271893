#include "report/show_banner.h"

#include <unistd.h>

#include "common/warn.h"
#include "report/visible_text.h"
#include "shell/quote.h"

namespace bannerpeek {
namespace {

// Telnet's notices ("Trying", "Connected", "Escape character") and login
// prompts hold one of these.
constexpr const char* filter_words[] = {"trying", "connect", "login", "escape"};

}  // namespace

std::string banner_filter_command(const std::string& capture_path) {
  std::string line = "cat " + shell_quote(capture_path);
  // -a: a greeting with a NUL byte, or bytes that the locale does not take,
  // is still text to show, not a "binary file" to summarise.
  for (const char* word : filter_words)
    line += std::string(" | LC_ALL=C grep -avi ") + word;
  return line;
}

void show_banner(const scratch_files& files, line_runner& runner,
                 report_output& out) {
  const std::string filter = banner_filter_command(files.capture.path());
  // What grep says of its own goes to standard error; its status, none of
  // whose values means a failure here, is dropped.
  if (::isatty(STDOUT_FILENO) == 1) {
    // A terminal would act on what the service sent: it gets it in a form
    // that it can only show. The filter's words still work on the bytes
    // that the service sent.
    visible_text visible = visible_text::for_users_locale();
    (void)runner.run_caught(filter, [&](std::string_view bytes) {
      out.write(visible.feed(bytes));
    });
    out.write(visible.finish());
  } else {
    // A pipe or a file gets the service's bytes as they stand: callers
    // that read them rely on that.
    (void)runner.run(filter);
  }
  out.write("\n");
  if (files.capture_full())
    warnx("only the first " + std::to_string(capture_limit >> 20) +
          " MiB of what telnet wrote was kept");
}

}  // namespace bannerpeek
