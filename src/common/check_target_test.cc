/*
 * Runs a table of operand lists through target_from_operands, with counts from zero to three and
 * with spaces and empty texts.
 */
#include "common/check_target.h"

#include <gtest/gtest.h>

#include <vector>

namespace bannerpeek {
namespace {

TEST(target_from_operands, TakesOneOrTwoOperandsAsTheyStand) {
  struct {
    std::vector<const char*> operands;
    // A host of nullopt marks a case that must give no target.
    std::optional<std::string> host, port;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"h.test"}, "h.test", std::nullopt},
      {{" h.test "}, " h.test ", std::nullopt},
      {{"h.test", "25"}, "h.test", "25"},
      {{"h.test", ""}, "h.test", ""},
      {{"", ""}, "", ""},
      {{"h.test", "25", "x"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<check_target> target = target_from_operands(c.operands);
    SCOPED_TRACE(testing::PrintToString(c.operands));
    ASSERT_EQ(target.has_value(), c.host.has_value());
    // The assertion above made both sides agree, so beyond this point c.host holds a value.
    if (!target)
      continue;
    EXPECT_EQ(target->host, *c.host);
    EXPECT_EQ(target->port, c.port);
  }
}

}  // namespace
}  // namespace bannerpeek
