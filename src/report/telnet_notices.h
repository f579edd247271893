// telnet_notices: what telnet's own notices in the capture tell, when the
// service's lines are none: whether telnet could not connect, and why,
// connected and was told nothing, or had no answer at all. The filter's words
// keep these notices out of the report, so that a refused port and a silent
// service would look the same there.
#pragma once

#include <cstdio>
#include <string>

namespace bannerpeek {

// The line to say, without its "bannerpeek: " and line end, for a capture
// of which nothing was shown, after a window of SECONDS: "telnet could not
// connect: Connection refused", "telnet connected, but nothing came in its
// 3 seconds", or, where telnet noted neither, "telnet got no answer in its
// 3 seconds": it was still trying to connect (what it had noted was lost as
// it was killed), or it is BusyBox's, which notes no connection into a
// file.
std::string what_telnet_noticed(std::FILE* capture, unsigned seconds);

}  // namespace bannerpeek
