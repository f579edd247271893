// The probe: telnet against the target in a process of its own, everything
// it writes caught in the capture file.
#pragma once

#include <string>

#include "common/check_target.h"
#include "common/scratch_files.h"

namespace bannerpeek {

// The command line that runs telnet with $HOST, and $PORT when the target
// has a port, both output streams going into CAPTURE_PATH. The shell replaces
// itself with telnet, so that the kill meets telnet alone and no shell is
// left to announce it on the terminal.
std::string probe_command(const check_target& target,
                          const std::string& capture_path);

// Forks the probe process, which runs the probe command line and then ends
// with status 0, and returns at once in the driver. The probe process is
// never waited for: the process list is how the run finds telnet again.
void start_probe(const check_target& target, const scratch_files& files);

}  // namespace bannerpeek
