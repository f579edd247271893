// run_signals: the two real-time signals that the run's processes send each
// other, real-time so that each is queued, never merged with another: the
// keeper hands an interruption on to the worker through the one, carrying
// the signal's number, and the kernel tells the driver through the other
// that its caller has ended (which the driver passes on to the keeper).
#pragma once

#include <csignal>

namespace bannerpeek {

inline int forwarded_signal() { return SIGRTMAX; }
inline int caller_gone_signal() { return SIGRTMAX - 1; }

}  // namespace bannerpeek
