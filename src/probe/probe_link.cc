#include "probe/probe_link.h"

#include <cerrno>

#include <sys/socket.h>

#include "common/warn.h"

namespace bannerpeek {

std::optional<probe_link> probe_link::create() {
  int fds[2];
  // Close-on-exec: neither telnet nor any other command holds an end, so
  // only the end of the process itself closes it.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    warn("cannot connect to the probe");
    return std::nullopt;
  }
  return probe_link(unique_fd(fds[0]), unique_fd(fds[1]));
}

bool probe_link::send(const probe_message& message) const {
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a side that is gone is an answer, not a SIGPIPE.
    n = ::send(own_end(), &message, sizeof message, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof message);
}

std::optional<probe_message> probe_link::receive() const {
  probe_message message;
  ssize_t n;
  do {
    n = ::recv(own_end(), &message, sizeof message, 0);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof message))
    return std::nullopt;
  return message;
}

}  // namespace bannerpeek
