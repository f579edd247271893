#include "shell/environment.h"

#include <algorithm>
#include <cstdlib>

#include "common/warn.h"

namespace bannerpeek {
namespace {

constexpr std::string_view channel_names[] = {"HOST", "PORT", "THEPID"};

void set(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0)
    warn(std::string("cannot set ") + name);
}

}  // namespace

void export_target(const check_target& target) {
  set("HOST", target.host);
  if (target.port)
    set("PORT", *target.port);
}

void export_pid(const std::string& pid_text) { set("THEPID", pid_text); }

void clear_channel(const check_target& target) {
  // Valid names: unsetenv cannot fail.
  (void)::unsetenv("THEPID");
  (void)::unsetenv("HOST");
  if (target.port)
    (void)::unsetenv("PORT");
}

std::vector<std::string> channel_entries() {
  std::vector<std::string> entries;
  for (std::string_view name : channel_names) {
    const std::string variable(name);
    if (const char* value = std::getenv(variable.c_str()))
      entries.push_back(variable + "=" + value);
  }
  return entries;
}

bool sets_one_of(std::string_view entry,
                 std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [entry](std::string_view name) {
    return entry.size() > name.size() && entry.starts_with(name) &&
           entry[name.size()] == '=';
  });
}

bool is_channel_entry(std::string_view entry) {
  return sets_one_of(entry, channel_names);
}

}  // namespace bannerpeek
