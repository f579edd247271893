// Stopping the probe: telnet found by name in the process list, through the
// PID file, and killed with signal 9.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "common/check_target.h"
#include "common/scratch_files.h"

namespace bannerpeek {

// The lookup: the ids of the lines of "ps" that name telnet, one a line, into
// PID_PATH. The header and any line holding "PID" are dropped. The id is the
// whole leading number of a line, however wide ps lays out its column.
std::string lookup_command(const std::string& pid_path);

// The kill: signal 9 to the process $THEPID names, saying nothing.
std::string kill_command();

// The first line of STREAM, at most 14 characters with its line end, or
// nothing when the stream holds no line.
std::optional<std::string> read_pid_text(std::FILE* stream);

// Runs the lookup, opens files.pid_stream and returns its first line.
std::optional<std::string> find_probe_pid(scratch_files& files);

// Kills the process PID_TEXT names, when there is one, through $THEPID, then
// clears the environment channel.
void kill_probe(const check_target& target,
                const std::optional<std::string>& pid_text);

void stop_probe(const check_target& target, scratch_files& files);

}  // namespace bannerpeek
