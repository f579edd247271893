// The keeper's own side: what the process forked by keeper::start does
// until it is dismissed or the driver is gone.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/terminal_state.h"
#include "shell/keeper_link.h"

namespace bannerpeek {

// Runs the keeper in the forked process: makes the scratch files in DIR,
// answers the driver over LINK and starts every command line in process
// group JOB; once the driver is gone, puts TERMINAL back and cleans up.
// Never returns: it ends with _exit, running none of the driver's clean-up.
[[noreturn]] void run_keeper(const keeper_link& link, const std::string& dir,
                             pid_t job,
                             const std::optional<terminal_state>& terminal);

}  // namespace bannerpeek
