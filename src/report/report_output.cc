#include "report/report_output.h"

#include <cerrno>

#include <unistd.h>

#include "common/warn.h"
#include "common/write_all.h"

namespace bannerpeek {
namespace {

bool write_plainly(int fd, std::string_view text) {
  return write_all(fd, text);
}

text_writer report_writer = write_plainly;

}  // namespace

void write_reports_through(text_writer writer) { report_writer = writer; }

void report_output::write(std::string_view text) {
  if (!report_writer(STDOUT_FILENO, text) && errno != EPIPE && errno != EINTR &&
      error_ == 0)
    error_ = errno;  // The worker's alone to write.
  if (!text.empty())
    line_open_ = text.back() != '\n';
}

void report_output::end_line() {
  if (line_open_)
    write("\n");
}

void report_output::warn_if_lost() const {
  if (!lost())
    return;
  errno = error_;
  warn("cannot write the report");
}

}  // namespace bannerpeek
