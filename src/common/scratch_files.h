// scratch_files: the two private files of a run.
//
// The capture file receives everything telnet writes; the PID file receives
// the process ids that the lookup finds. Both are made together, before
// anything is started, so that a run that cannot have them starts nothing.
#pragma once

#include <optional>
#include <string>

#include "common/scratch_file.h"

namespace bannerpeek {

// Where a run keeps its scratch files.
inline constexpr const char* scratch_dir = "/var/tmp";

struct scratch_files {
  // Both files in DIR, or nothing (and a message) when either cannot be made.
  static std::optional<scratch_files> create(const std::string& dir);

  // Removes the PID file, then the capture file; later calls do nothing.
  void remove() {
    pids.remove();
    capture.remove();
  }

  scratch_file capture;
  scratch_file pids;
};

}  // namespace bannerpeek
