// scratch_files: the two private files of a run and the stream on one.
//
// The capture file receives everything telnet writes; the PID file receives
// the process ids that the lookup finds, and pid_stream reads them back.
// Both files are made together, before anything is started, so that a run
// that cannot have them starts nothing at all.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/scratch_file.h"

namespace bannerpeek {

// Where a run keeps its scratch files.
inline constexpr const char* scratch_dir = "/var/tmp";

struct file_closer {
  void operator()(std::FILE* stream) const { (void)std::fclose(stream); }
};
using file_stream = std::unique_ptr<std::FILE, file_closer>;

struct scratch_files {
  // Both files in DIR, or nothing (and a message) when either cannot be made.
  static std::optional<scratch_files> create(const std::string& dir);

  scratch_file capture;
  scratch_file pids;
  file_stream pid_stream;
};

}  // namespace bannerpeek
