// run_shell: hands one command line to bash.
//
// The command lines lean on bash: "&>" must send both output streams to a
// file in the foreground, which /bin/sh on many systems (dash) reads as
// "run in the background", and the filter reads its commands' statuses
// (PIPESTATUS). The other lines run with bash too, though dash would start
// them in less time: dash clears the signal mask of a lone command that it
// starts ("reset"), where the commands must get the caller's. Bash runs with
// pathname expansion off, because no command line needs it and an operand
// such as "*" must reach telnet as typed. Word splitting of the environment
// channel stays.
//
// Every shell means the same whatever the user exported: it starts without
// the settings that bash takes from the environment (SHELLOPTS, BASHOPTS),
// without a startup file (BASH_ENV, ENV), as "sh -c" would, without the
// functions that "export -f" leaves there (BASH_FUNC_NAME%%), and with
// the signal mask that the caller gave the run. It gets the environment
// channel as it is handed, and the rest of the environment as it stands.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bannerpeek {

// What bash is given before the command line: pathname expansion off, and
// the line to run.
inline constexpr std::array<const char*, 2> shell_options = {"-f", "-c"};

// The wait status that stands for a shell that could not be run.
inline constexpr int cannot_run_status = 127 << 8;

// The bash that the command lines run with: the first one on PATH, or
// empty if none.
const std::string& bash_path();

// This process's environment less the variables that would change what a
// command line means and less the channel's, then CHANNEL ("NAME=VALUE"
// texts), as "NAME=VALUE" texts.
std::vector<std::string> shell_environment(
    const std::vector<std::string>& channel);

// Starts COMMAND_LINE as "bash -f -c COMMAND_LINE" with the environment
// above and this process's standard streams (but for standard output, where
// STDOUT_FD says, unless it is -1), in process group PGID (0: a group of
// its own, -1: this process's), and returns its id; -1, with a message,
// when it cannot.
pid_t spawn_shell(const std::string& command_line, pid_t pgid,
                  const std::vector<std::string>& channel, int stdout_fd = -1);

// In a forked child: replaces the process with the shell that spawn_shell
// would start for COMMAND_LINE; says why and ends with status 127 when it
// cannot.
[[noreturn]] void exec_shell(const std::string& command_line,
                             const std::vector<std::string>& channel);

}  // namespace bannerpeek
