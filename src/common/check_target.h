// check_target: what a run probes, the host and the optional port, exactly
// as they stand on the command line.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace bannerpeek {

struct check_target {
  std::string host;
  std::optional<std::string> port;  // Absent, not empty, when not given.
};

// The target named by the operands (the arguments after the program name),
// or nothing when their count is neither one nor two. Operands are taken as
// they are: an empty text is a host or port like any other.
std::optional<check_target> target_from_operands(
    std::span<const char* const> operands);

}  // namespace bannerpeek
