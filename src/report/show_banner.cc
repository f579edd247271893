#include "report/show_banner.h"

#include <cstdio>

#include "shell/quote.h"
#include "shell/run_shell.h"

namespace bannerpeek {

std::string banner_filter_command(const std::string& capture_path) {
  return "cat " + shell_quote(capture_path) +
         " | grep -vi trying | grep -vi connect | grep -vi login"
         " | grep -vi escape";
}

void show_banner(const scratch_files& files) {
  run_shell(banner_filter_command(files.capture.path()));
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace bannerpeek
