// run_page: the one page of memory that the run's processes share.
//
// The driver maps it before its first fork, so that the keeper and the
// worker find it at the same address. Each field is written by one process
// and read by another, perhaps once the writer is gone: the report's state,
// so that the driver can end the line that a killed worker left open, and
// the caller's end, which the driver or the keeper notes and all three ask.
#pragma once

#include <atomic>

#include "report/report_output.h"

namespace bannerpeek {

struct run_page {
  report_output report;
  std::atomic<bool> caller_gone{false};
};

// A lock would lie in one process's memory alone.
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<int>::is_always_lock_free);

}  // namespace bannerpeek
