#include "report/show_banner.h"

#include "common/warn.h"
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
  // What grep says of its own goes to standard error; its status, none of
  // whose values means a failure here, is dropped.
  (void)runner.run(banner_filter_command(files.capture.path()));
  out.write("\n");
  if (files.capture_full())
    warnx("only the first " + std::to_string(capture_limit >> 20) +
          " MiB of what telnet wrote was kept");
}

}  // namespace bannerpeek
