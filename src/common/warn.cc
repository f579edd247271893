#include "common/warn.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/visible_text.h"
#include "common/write_all.h"

namespace bannerpeek {

namespace {

// TEXT, as standard error is to show it: a terminal gets what it would act
// on (a service's bytes that a message quotes, a folder's name that another
// user chose) in its visible form.
void say(std::string text) {
  const int saved = errno;  // A message changes no errno of its caller's.
  if (::isatty(STDERR_FILENO) == 1) {
    visible_text visible = visible_text::for_users_locale();
    text = visible.feed(text) + visible.finish();
  }
  // Nowhere left to complain to when standard error fails.
  write_all(STDERR_FILENO, "bannerpeek: " + text + "\n");
  errno = saved;
}

}  // namespace

void warn(std::string_view what) {
  const std::string reason = std::strerror(errno);
  say(std::string(what) + ": " + reason);
}

void warnx(std::string_view what) { say(std::string(what)); }

}  // namespace bannerpeek
