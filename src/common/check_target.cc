/*
 * Picks the target by the number of operands alone; the texts are copied without being looked at.
 */
#include "common/check_target.h"

namespace bannerpeek {

std::optional<check_target> target_from_operands(
    std::span<const char* const> operands) {
  switch (operands.size()) {
    case 1:
      return check_target{operands[0], std::nullopt};
    case 2:
      return check_target{operands[0], operands[1]};
    default:
      return std::nullopt;
  }
}

}  // namespace bannerpeek
