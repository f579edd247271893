// exit_status: a wait status as a shell reports it in $?, or in words.
#pragma once

#include <string>

namespace bannerpeek {

// The exit code of a process that exited, 128 plus the signal number of one
// that a signal ended.
int exit_status(int wait_status);

// "exited with status N" or "killed by signal N".
std::string how_it_ended(int wait_status);

}  // namespace bannerpeek
