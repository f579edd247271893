// The environment channel: how the operands and the process id found reach
// the command lines, which name them only as $HOST, $PORT and $THEPID and
// are never assembled from them.
#pragma once

#include <string>

#include "common/check_target.h"

namespace bannerpeek {

// Sets HOST, and PORT when the target has a port, replacing inherited values.
void export_target(const check_target& target);

// Sets THEPID, replacing an inherited value.
void export_pid(const std::string& pid_text);

// Removes THEPID, HOST and, when the target has a port, PORT. A PORT that
// the run did not set is the caller's and stays.
void clear_channel(const check_target& target);

}  // namespace bannerpeek
