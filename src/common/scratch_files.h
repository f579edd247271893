// scratch_files: the two private files of a run, in the scratch directory.
//
// The capture file receives everything telnet writes; the PID file receives
// the process ids that the lookup finds. Their names are chosen before the
// run's keeper is forked, so that the driver and the keeper both know them
// from the first moment on: whichever of the two outlives the other can
// remove them. The keeper then makes both files, before it starts the
// worker, so that a run that cannot have them starts nothing.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/scratch_file.h"

namespace bannerpeek {

// Where a run keeps its scratch files.
inline constexpr const char* scratch_dir = "/var/tmp";

struct scratch_names {
  // Two new names in DIR, or nothing (and a message).
  static std::optional<scratch_names> choose(const std::string& dir);

  // Unlinks both, the PID file first, saying nothing of a name that no
  // file has: for a process that does not know whether they were made.
  void unlink_both() const;

  std::string capture, pid_file;
};

struct scratch_files {
  // Both files under NAMES, or nothing (and a message) when either cannot
  // be made: then neither is left.
  static std::optional<scratch_files> create(const scratch_names& names);

  // Unlinks the PID file, then the capture file, keeping both open.
  void unlink() {
    pid_file.unlink();
    capture.unlink();
  }

  // Removes the PID file, then the capture file; later calls do nothing.
  void remove() {
    pid_file.remove();
    capture.remove();
  }

  // Both left to another process, as scratch_file::leave does.
  void leave() {
    pid_file.leave();
    capture.leave();
  }

  scratch_file capture;
  scratch_file pid_file;
};

}  // namespace bannerpeek
