// Stopping the probe by the command lines: telnet looked up by name in the
// process list, through the PID file, and killed with signal 9, but only
// when the id found is that of the run's own telnet.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <sys/types.h>

#include "common/check_target.h"
#include "common/scratch_files.h"
#include "shell/line_runner.h"

namespace bannerpeek {

// The lookup: the ids of the lines of "ps" that name telnet, one a line, into
// PID_PATH. The header and any line holding "PID" are dropped. The id is the
// whole leading number of a line, however wide ps lays out its column.
std::string lookup_command(const std::string& pid_path);

// The kill: signal 9 to the process $THEPID names, saying nothing.
std::string kill_command();

// The line of STREAM, line end included, that is the id PID and nothing
// else, or nothing when no line is. Another line naming telnet is another
// process's: a telnet of the user's, another run's, or anything whose name
// merely holds the word.
std::optional<std::string> line_of_id(std::FILE* stream, pid_t pid);

// Has RUNNER run the lookup into FILES' PID file and returns the line of it
// that names TELNET, the run's own telnet, if any.
std::optional<std::string> find_probe_pid(line_runner& runner,
                                          const scratch_files& files,
                                          pid_t telnet);

// Kills the process PID_TEXT names, when there is one, through $THEPID, then
// clears the environment channel.
void kill_probe_and_clear_channel(const check_target& target,
                                  line_runner& runner,
                                  const std::optional<std::string>& pid_text);

// find_probe_pid, then kill_probe_and_clear_channel.
void stop_probe(const check_target& target, line_runner& runner,
                const scratch_files& files, pid_t telnet);

}  // namespace bannerpeek
