#include "shell/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace bannerpeek {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(environment, ReplacesInheritedValuesAndClearsOnlyWhatItSet) {
  struct {
    check_target target;
    std::optional<std::string> port_while_set, port_after;
  } cases[] = {
      {{"h.test", "25"}, "25", std::nullopt},
      {{"h.test", ""}, "", std::nullopt},
      {{"h.test", std::nullopt}, "inherited", "inherited"},
  };
  for (const auto& c : cases) {
    ::setenv("HOST", "inherited", 1);
    ::setenv("PORT", "inherited", 1);
    ::setenv("THEPID", "inherited", 1);

    export_target(c.target);
    export_pid("42\n");
    EXPECT_EQ(env("HOST"), c.target.host);
    EXPECT_EQ(env("PORT"), c.port_while_set);
    EXPECT_EQ(env("THEPID"), "42\n");

    clear_channel(c.target);
    EXPECT_EQ(env("HOST"), std::nullopt);
    EXPECT_EQ(env("PORT"), c.port_after);
    EXPECT_EQ(env("THEPID"), std::nullopt);
  }
  ::unsetenv("PORT");
}

}  // namespace
}  // namespace bannerpeek
