// telnet_notices: what telnet's own notices in the capture tell, when the
// service's lines are none: whether telnet could not connect, and why,
// connected and was told nothing, or had no answer at all. The filter's words
// keep these notices out of the report, so that a refused port and a silent
// service would look the same there.
//
// Once the connection exists, what the capture holds is the service's but
// for the notices that telnet writes around it, in their places: so nothing
// that a service sends can have the run say that the connection failed, or
// choose the reason that it gives.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace bannerpeek {

// The line to say, without its "bannerpeek: " and line end, for a capture
// of which nothing was shown, after a window of SECONDS, where telnet
// EXITED with that status by itself within it, or was still running:
// - "telnet could not connect: Connection refused", the reason from
//   telnet's own last notice, for a telnet that exited without connecting
//   (or "telnet ended with status 1 before it connected" where it gave
//   none);
// - "telnet connected, but the service closed the connection without a
//   word", "telnet connected, but nothing came in its 3 seconds", or
//   "telnet connected, but every line that came holds a word that the
//   report leaves out";
// - "telnet got no answer in its 3 seconds", for a telnet still trying to
//   connect (what it had noted was lost as it was killed), or BusyBox's,
//   which notes its connection only as it exits.
std::string what_telnet_noticed(std::FILE* capture, unsigned seconds,
                                std::optional<int> exited);

}  // namespace bannerpeek
