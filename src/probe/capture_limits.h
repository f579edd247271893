// capture_limits: how much of what telnet writes the capture file keeps,
// and the capture brought to that at the end of the window.
#pragma once

#include <sys/types.h>

#include "common/scratch_file.h"

namespace bannerpeek {

// The most of what telnet writes that the capture file keeps: a greeting is
// a few lines, and a service that floods must not fill the file system.
inline constexpr off_t capture_limit = off_t{1} << 20;

// What the capture keeps here: capture_limit, or the caller's own limit on
// the size of files where that is lower; and the limit that telnet's writes
// meet, one byte more where the hard limit lets it, so that the capture
// tells whether anything came beyond what it keeps.
struct capture_limits {
  off_t kept;
  off_t telnet;

  static capture_limits now();
};

// Cuts CAPTURE to what LIMITS keep, and says whether anything that telnet
// wrote was not kept: anything beyond, or, where telnet could write no byte
// more, perhaps so.
bool cut_capture(const scratch_file& capture, const capture_limits& limits);

// 0 where CAPTURE's file system has room for one byte more at its end, or
// it holds what LIMITS keep already; else the errno of the write that
// failed (ENOSPC, EDQUOT): telnet's writes may have failed there too.
int capture_room(const scratch_file& capture, const capture_limits& limits);

}  // namespace bannerpeek
