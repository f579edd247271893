// exit_status: a wait status as a shell reports it in $?.
#pragma once

namespace bannerpeek {

// The exit code of a process that exited, 128 plus the signal number of one
// that a signal ended.
int exit_status(int wait_status);

}  // namespace bannerpeek
