#include "report/report_output.h"

#include <cerrno>

#include <unistd.h>

#include "common/interruptions.h"
#include "common/warn.h"

namespace bannerpeek {

void report_output::write(std::string_view text) {
  // A write that blocks (a pipe nobody reads yet, a terminal held by
  // Ctrl-S) gives way to an interruption.
  interruptible_writes writes;
  if (!writes.write(STDOUT_FILENO, text) && errno != EPIPE && errno != EINTR &&
      error_ == 0)
    error_ = errno;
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
