// run_signals: the two real-time signals that the run's processes send each
// other, real-time so that each is queued, never merged with another: the
// keeper hands an interruption on to the worker through the one, carrying
// the signal's number, and the kernel tells the driver through the other
// that its caller has ended (which the driver passes on to the keeper).
//
// Each is told from the same signal sent by anyone else by its sender and
// how it was sent. Both stay among the signals that would end a run: one
// that comes from elsewhere is an interruption like any other, where, left
// at its default action, it would end the driver before its clean-up.
#pragma once

#include <csignal>

namespace bannerpeek {

inline int forwarded_signal() { return SIGRTMAX; }
inline int caller_gone_signal() { return SIGRTMAX - 1; }

}  // namespace bannerpeek
