// run_shell: hands one command line to bash and waits for it.
//
// The command lines lean on bash: "&>" must send both output streams to a
// file in the foreground, which /bin/sh on many systems (dash) reads as
// "run in the background". Bash runs with pathname expansion off, because
// no command line needs it and an operand such as "*" must reach telnet as
// typed. Word splitting of the environment channel stays.
#pragma once

#include <string>

namespace bannerpeek {

// The bash that run_shell uses: the first one on PATH, or empty if none.
const std::string& shell_path();

// Runs COMMAND_LINE as "bash -f -c COMMAND_LINE" with the process's
// environment and standard streams, and returns its wait status. The shell
// starts with every signal unblocked, whatever this process blocks. A shell
// that cannot be started is reported and counts as exit status 127.
int run_shell(const std::string& command_line);

// In a forked child: replaces the process with the shell that run_shell
// would start for COMMAND_LINE, with every signal unblocked; says why and
// ends with status 127 when it cannot.
[[noreturn]] void exec_shell(const std::string& command_line);

}  // namespace bannerpeek
