#include "report/report_output.h"

#include <cerrno>

#include <unistd.h>

#include "common/interruption.h"
#include "common/warn.h"
#include "common/write_all.h"

namespace bannerpeek {

void report_output::write(std::string_view text) {
  // A write that blocks (a pipe nobody reads yet, a terminal held by
  // Ctrl-S) gives way to a signal that interrupts the run.
  const interruptible write_may_be_interrupted;
  if (!write_all(STDOUT_FILENO, text) && errno != EPIPE && errno != EINTR &&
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
