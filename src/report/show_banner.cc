#include "report/show_banner.h"

#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {

std::string banner_filter_command(const std::string& capture_path) {
  // -a: a greeting with a NUL byte, or bytes that the locale does not take,
  // is still text to show, not a "binary file" to summarise.
  return "cat " + shell_quote(capture_path) +
         " | grep -avi trying | grep -avi connect | grep -avi login"
         " | grep -avi escape";
}

void show_banner(const scratch_files& files, report_output& out) {
  run_shell(banner_filter_command(files.capture.path()));
  out.write("\n");
}

}  // namespace bannerpeek
