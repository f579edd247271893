// The environment channel: how the operands and the process id found reach
// the command lines, which name them only as $HOST, $PORT and $THEPID and
// are never assembled from them.
//
// The worker's own environment holds the channel; each command line gets it
// as values, as the worker has it at the moment that it starts the line.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/check_target.h"

namespace bannerpeek {

// Sets HOST, and PORT when the target has a port, replacing inherited values.
void export_target(const check_target& target);

// Sets THEPID, replacing an inherited value.
void export_pid(const std::string& pid_text);

// Removes THEPID, HOST and, when the target has a port, PORT. A PORT that
// the run did not set is the caller's and stays.
void clear_channel(const check_target& target);

// The channel as this process's environment has it now: "NAME=VALUE" for
// each of HOST, PORT and THEPID that is set.
std::vector<std::string> channel_entries();

// Whether ENTRY, a "NAME=VALUE" text, sets one of the variables NAMES.
bool sets_one_of(std::string_view entry,
                 std::span<const std::string_view> names);

// Whether ENTRY sets one of the channel's variables.
bool is_channel_entry(std::string_view entry);

}  // namespace bannerpeek
