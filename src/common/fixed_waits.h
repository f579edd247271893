// fixed_waits: the run's fixed waits, in whole seconds: how long telnet has
// before the lookup (the probe window), how long the report stands before
// the closing reset (the pause), and how long an interrupted run's clean-up
// waits for a command line of its own (the closing reset) before it is
// killed. The manual, the README, the package's description, HACKING, the
// performance notes and the benchmark's script say them too, and a case
// holds each to the values here; another times the waits.
#pragma once

namespace bannerpeek {

inline constexpr unsigned probe_window_seconds = 3;
inline constexpr unsigned pause_seconds = 5;
inline constexpr unsigned clean_up_seconds = 3;

}  // namespace bannerpeek
