// caller: whether the process that started the run has gone, for any of the
// run's processes to note and to ask.
//
// The driver is the caller's child. Where the caller goes before the run
// has ended (a wrapper that exits on Ctrl-C, as nsenter does), the driver
// is given another parent, and the terminal is no longer the run's to
// write to: its next owner is at it.
#pragma once

#include <atomic>

namespace bannerpeek {

// In the driver, before its first fork: GONE, in memory that every process
// of the run shares, is where the caller's end is noted from now on.
void share_caller_news(std::atomic<bool>& gone);

// Whether the caller has gone, in any process of the run.
bool caller_gone();

// Notes that the caller has gone: in the driver, as it learns so; in the
// keeper, once the caller, or the session's leader, has gone, and the
// terminal is no longer the run's.
void note_caller_gone();

}  // namespace bannerpeek
