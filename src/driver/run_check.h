// run_check: one whole check run, from the operands to the terminal reset.
#pragma once

#include <span>

namespace bannerpeek {

// Runs a check of the target that OPERANDS name and returns the process's
// exit status: 1 after the usage message or when the run cannot start, else
// the status of the closing "reset" as a shell would give it. A run that a
// signal interrupts cleans up, resets the terminal and ends by that signal.
int run_check(std::span<const char* const> operands);

}  // namespace bannerpeek
