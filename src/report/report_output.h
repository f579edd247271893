// report_output: what the run itself writes to standard output, the prompt
// and the closing line end, and whether the report got there.
//
// The filtered lines between them go to the same standard output, written by
// grep, so a destination that fails them (a full disk, a terminal that has
// gone away) fails the run's own writes around them alike: that is how the
// run learns that its report is lost. Each text is written at once, with no
// buffer that a forked process could write out a second time. A reader that
// leaves early is no failure: it has read what it wanted.
//
// It holds no pointer, so that it may lie in memory that the driver shares
// with the worker: should the worker die, the driver ends the line. How its
// writes are made is this process's own: the worker's give way to an
// interruption.
#pragma once

#include <atomic>
#include <string_view>

namespace bannerpeek {

// Writes TEXT to FD whole; false with errno on a failure, EINTR where an
// interruption cut it short.
using text_writer = bool (*)(int fd, std::string_view text);

// From now on, in this process, report_output writes through WRITER; until
// then, plainly (write_all).
void write_reports_through(text_writer writer);

class report_output {
 public:
  // Writes TEXT to standard output and notes whether it failed.
  void write(std::string_view text);

  // Ends the line that the run's own last write left open, if it did: for
  // a run that cannot go on after the prompt.
  void end_line();

  // Whether some of the report could not be written.
  bool lost() const { return error_ != 0; }

  // Whether the run's own last write left its line open.
  bool line_open() const { return line_open_; }

  // Says on standard error why the report was lost, if it was.
  void warn_if_lost() const;

 private:
  std::atomic<int> error_{0};  // The first failure's errno.
  std::atomic<bool> line_open_{false};
};

}  // namespace bannerpeek
