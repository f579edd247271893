/*
 * Puts the target and a process id into this process's environment, and takes them out again.
 */
#include "common/environment.h"

#include <cstdlib>

#include "common/warn.h"

namespace bannerpeek {
namespace {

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
  ::unsetenv("THEPID");
  ::unsetenv("HOST");
  // Matches export_target, which sets no PORT without a port.
  if (target.port)
    ::unsetenv("PORT");
}

}  // namespace bannerpeek
