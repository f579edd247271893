// The probe: telnet against the target, started by the run's keeper,
// everything it writes caught in the capture file.
#pragma once

#include <string>

#include "common/check_target.h"
#include "shell/keeper.h"

namespace bannerpeek {

// The command line that runs telnet with $HOST, and $PORT when the target
// has a port, both output streams going into CAPTURE_PATH. "--" ends
// telnet's options, so that every word of the operands is a host or a port
// to it. The shell replaces itself with telnet, so that the kill meets
// telnet alone and no shell is left to announce it on the terminal.
std::string probe_command(const check_target& target,
                          const std::string& capture_path);

// Has KEEPER start the probe command line, and returns at once: true once
// telnet's shell exists, false (the keeper has said why) when it could not
// be started.
bool start_probe(const check_target& target, keeper& keeper);

}  // namespace bannerpeek
