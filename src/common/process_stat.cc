#include "common/process_stat.h"

#include <charconv>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace bannerpeek {

std::optional<process_stat> stat_of(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const unique_fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char buf[1024];
  const ssize_t n = file ? ::read(file.get(), buf, sizeof buf) : -1;
  if (n <= 0)
    return std::nullopt;
  // The fields come after the name in parentheses, which may hold
  // anything, blanks and ")" included: ") S " then the parent, the group
  // and the session, a blank apart.
  const std::string_view stat(buf, static_cast<size_t>(n));
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || stat.size() < name_end + 4)
    return std::nullopt;
  const char* at = stat.data() + name_end + 4;
  const char* const end = stat.data() + stat.size();
  process_stat fields{};
  for (pid_t* field : {&fields.parent, &fields.group, &fields.session}) {
    auto [next, error] = std::from_chars(at, end, *field);
    if (error != std::errc() || next == end)
      return std::nullopt;
    at = next + 1;
  }
  return fields;
}

bool proc_is_this_namespaces() {
  char self[32];
  const ssize_t n = ::readlink("/proc/self", self, sizeof self);
  return n > 0 && std::string_view(self, static_cast<size_t>(n)) ==
                      std::to_string(::getpid());
}

}  // namespace bannerpeek
