#include "common/keeper_link.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/socket.h>

#include "common/warn.h"

namespace bannerpeek {

std::optional<keeper_link> keeper_link::create() {
  int ends[2];
  // Datagrams: a word arrives whole, or not at all.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    warn("cannot create a socket pair");
    return std::nullopt;
  }
  return keeper_link(unique_fd(ends[0]), unique_fd(ends[1]));
}

bool keeper_link::send_status(int wait_status) const {
  const std::int32_t word = wait_status;
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a driver that is gone is an answer, not a SIGPIPE.
    n = ::send(fd(), &word, sizeof word, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof word);
}

std::optional<int> keeper_link::receive_status() const {
  std::int32_t word = 0;
  ssize_t n;
  do {
    n = ::recv(fd(), &word, sizeof word, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof word))
    return std::nullopt;
  return word;
}

}  // namespace bannerpeek
