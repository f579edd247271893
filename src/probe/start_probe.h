// The probe: telnet against the target in a process of its own, everything
// it writes caught in the capture file.
#pragma once

#include <optional>
#include <string>

#include "common/check_target.h"
#include "common/scratch_files.h"
#include "common/terminal_state.h"
#include "probe/probe_process.h"

namespace bannerpeek {

// The command line that runs telnet with $HOST, and $PORT when the target
// has a port, both output streams going into CAPTURE_PATH. "--" ends
// telnet's options, so that every word of the operands is a host or a port
// to it. The shell replaces itself with telnet, so that the kill meets
// telnet alone and no shell is left to announce it on the terminal.
std::string probe_command(const check_target& target,
                          const std::string& capture_path);

// Forks the probe process, which runs the probe command line, and returns
// at once. The probe process outlives every signal but 9, and ends telnet
// and everything telnet started when the driver says so, or as soon as the
// driver is gone; in that case it also puts TERMINAL back and removes
// FILES, which the driver can no longer do.
probe_process start_probe(const check_target& target,
                          const scratch_files& files,
                          const std::optional<terminal_state>& terminal);

}  // namespace bannerpeek
