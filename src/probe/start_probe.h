// The probe: telnet against the target, in a process of its own, everything
// it writes caught in the capture file.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/check_target.h"
#include "common/scratch_files.h"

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

// Starts the probe command line, catching into FILES' capture file, in
// this process's group, and returns at once: telnet's shell's id, which
// stays the shell's until this process collects it; nothing (errno says
// why) when no process can be made for it.
//
// Telnet's shell has standard input anew, on the same terminal, where that
// can be opened: the file status flags that telnet sets (O_NONBLOCK) then
// stay on an open file description of its own, not on the one that the
// caller and any other run share. Its writes are capped (capture_limits),
// and it dies with the process that started it. posix_spawn(3) could open
// standard input anew by name, but not check that the name opens the same
// terminal, nor set the death signal or the size limit: those need a fork.
std::optional<pid_t> start_probe(const check_target& target,
                                 const scratch_files& files);

}  // namespace bannerpeek
