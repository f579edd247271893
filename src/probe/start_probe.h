// The probe: telnet against the target, started by the run's keeper,
// everything it writes caught in the capture file.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/check_target.h"
#include "common/scratch_files.h"
#include "keeper/keeper_handle.h"

namespace bannerpeek {

// The command line that runs telnet with $HOST, and $PORT when the target
// has a port. "--" ends telnet's options, so that every word of the
// operands is a host or a port to it. The shell replaces itself with
// telnet, so that the kill meets telnet alone and no shell is left to
// announce it on the terminal.
std::string telnet_command(const check_target& target);

// The telnet command line with both output streams going into
// CAPTURE_PATH.
std::string probe_command(const check_target& target,
                          const std::string& capture_path);

// Has KEEPER start the probe command line, catching into FILES' capture
// file, and returns at once: telnet's shell's id; nothing when the run was
// interrupted meanwhile, the keeper is gone, or the shell could not be
// started (errno says why).
std::optional<pid_t> start_probe(const check_target& target,
                                 keeper_handle& keeper,
                                 const scratch_files& files);

}  // namespace bannerpeek
