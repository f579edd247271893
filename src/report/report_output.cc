#include "report/report_output.h"

#include <cerrno>

#include <unistd.h>

#include "common/warn.h"
#include "common/write_all.h"

namespace bannerpeek {

void report_output::write(std::string_view text) {
  if (!write_all(STDOUT_FILENO, text) && errno != EPIPE && error_ == 0)
    error_ = errno;
}

void report_output::warn_if_lost() const {
  if (!lost())
    return;
  errno = error_;
  warn("cannot write the report");
}

}  // namespace bannerpeek
