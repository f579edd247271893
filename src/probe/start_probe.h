// The probe: telnet against the target in a process of its own, everything
// it writes caught in the capture file.
#pragma once

#include <string>

#include <sys/types.h>

#include "common/check_target.h"
#include "common/scratch_files.h"

namespace bannerpeek {

// The command line that runs telnet with $HOST, and $PORT when the target
// has a port, both output streams going into CAPTURE_PATH. "--" ends
// telnet's options, so that every word of the operands is a host or a port
// to it. The shell replaces itself with telnet, so that the kill meets
// telnet alone and no shell is left to announce it on the terminal.
std::string probe_command(const check_target& target,
                          const std::string& capture_path);

// Forks the probe process, which runs the probe command line and ends with
// status 0 once telnet has ended, and returns its id at once (or -1). Ctrl-C
// and hangups leave the probe process be; on SIGTERM it kills its telnet
// with signal 9 and ends.
pid_t start_probe(const check_target& target, const scratch_files& files);

// Ends the probe process PROBE and its telnet, if still alive, and collects
// it. The run's last word on its telnet: whatever the lookup found or
// missed, none outlives the run.
void end_probe(pid_t probe);

}  // namespace bannerpeek
