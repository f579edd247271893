#include "shell/keeper_link.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>

#include "common/warn.h"

namespace bannerpeek {
namespace {

// The fixed part of a message on the wire; the text follows it.
struct wire_header {
  std::int32_t word;
  std::int32_t value;
  std::uint8_t channel;  // channel_bits
  std::uint8_t padding[3];
};

enum channel_bits : std::uint8_t { host_bit = 1, port_bit = 2, thepid_bit = 4 };

// A command line is a fixed text and a path; paths are short. Anything
// longer than this is no message of ours.
constexpr size_t max_message = 65536;

}  // namespace

channel_state channel_state::current() {
  channel_state state;
  state.host = std::getenv("HOST") != nullptr;
  state.port = std::getenv("PORT") != nullptr;
  if (const char* thepid = std::getenv("THEPID"))
    state.thepid = thepid;
  return state;
}

void channel_state::apply() const {
  if (!host)
    ::unsetenv("HOST");
  if (!port)
    ::unsetenv("PORT");
  if (thepid) {
    if (::setenv("THEPID", thepid->c_str(), 1) != 0)
      warn("cannot set THEPID");
  } else {
    ::unsetenv("THEPID");
  }
}

std::optional<keeper_link> keeper_link::create() {
  int fds[2];
  // Close-on-exec: no command holds an end, so only the end of the process
  // itself closes it.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    warn("cannot create a socket pair");
    return std::nullopt;
  }
  return keeper_link(unique_fd(fds[0]), unique_fd(fds[1]));
}

bool keeper_link::send(const keeper_message& message) const {
  wire_header header = {
      static_cast<std::int32_t>(message.word), message.value, 0, {}};
  std::string text = message.text;
  if (message.channel.host)
    header.channel |= host_bit;
  if (message.channel.port)
    header.channel |= port_bit;
  if (message.channel.thepid) {
    header.channel |= thepid_bit;
    text += '\0';
    text += *message.channel.thepid;
  }
  iovec parts[] = {{&header, sizeof header}, {text.data(), text.size()}};
  msghdr msg = {};
  msg.msg_iov = parts;
  msg.msg_iovlen = 2;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (message.fd) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = message.fd.get();
    std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  }
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a side that is gone is an answer, not a SIGPIPE.
    n = ::sendmsg(fd(), &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof header + text.size());
}

std::optional<keeper_message> keeper_link::receive() const {
  // Not on the heap: the keeper reads the driver's end with nothing to
  // allocate first. Each process is single-threaded.
  static char buf[max_message];
  msghdr msg = {};
  iovec part = {buf, sizeof buf};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd(), &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  keeper_message message;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg != nullptr;
       cmsg = CMSG_NXTHDR(&msg, cmsg)) {
    if (cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(cmsg), sizeof fd);
      message.fd.reset(fd);
    }
  }
  if (n < static_cast<ssize_t>(sizeof(wire_header)) ||
      (msg.msg_flags & MSG_TRUNC) != 0)
    return std::nullopt;
  wire_header header;
  std::memcpy(&header, buf, sizeof header);
  message.word = static_cast<keeper_word>(header.word);
  message.value = header.value;
  message.text.assign(buf + sizeof header,
                      static_cast<size_t>(n) - sizeof header);
  message.channel.host = (header.channel & host_bit) != 0;
  message.channel.port = (header.channel & port_bit) != 0;
  if ((header.channel & thepid_bit) != 0) {
    const size_t end = message.text.rfind('\0');
    message.channel.thepid = message.text.substr(end + 1);
    message.text.erase(end);
  }
  return message;
}

}  // namespace bannerpeek
