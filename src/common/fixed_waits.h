// fixed_waits: the run's two fixed waits, in whole seconds: how long telnet
// has before the lookup (the probe window), and how long the report stands
// before the closing reset (the pause). The manual, the README, the
// package's description and the case that times the waits say them too.
#pragma once

namespace bannerpeek {

inline constexpr unsigned probe_window_seconds = 3;
inline constexpr unsigned pause_seconds = 5;

}  // namespace bannerpeek
