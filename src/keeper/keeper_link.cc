#include "keeper/keeper_link.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

#include "common/environment.h"
#include "common/warn.h"

namespace bannerpeek {
namespace {

// The fixed part of a message on the wire. The texts follow it, each ended
// by a NUL: the command line first, then the channel's entries.
struct wire_header {
  std::int32_t kind;
  std::int32_t value;
};

// A command line is a fixed text and a path; paths are short. Anything
// longer than this is no message of ours.
constexpr size_t max_message = 65536;

bool is_kind(std::int32_t kind) {
  switch (static_cast<message_kind>(kind)) {
    case message_kind::start_telnet:
    case message_kind::run:
    case message_kind::end_all:
    case message_kind::started:
    case message_kind::ran:
    case message_kind::ended:
      return true;
  }
  return false;
}

bool carries_texts(message_kind kind) {
  return kind == message_kind::start_telnet || kind == message_kind::run;
}

// The NUL-ended texts of BYTES, or nothing when the last one has no end.
std::optional<std::vector<std::string>> texts_in(std::string_view bytes) {
  std::vector<std::string> texts;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    if (end == std::string_view::npos)
      return std::nullopt;
    texts.emplace_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  return texts;
}

}  // namespace

std::string encode(const keeper_message& message) {
  const wire_header header = {static_cast<std::int32_t>(message.kind),
                              message.value};
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  if (!carries_texts(message.kind))
    return bytes;
  bytes += message.line;
  bytes += '\0';
  for (const std::string& entry : message.channel) {
    bytes += entry;
    bytes += '\0';
  }
  return bytes;
}

std::optional<keeper_message> decode(std::string_view bytes) {
  wire_header header;
  if (bytes.size() < sizeof header)
    return std::nullopt;
  std::memcpy(&header, bytes.data(), sizeof header);
  bytes.remove_prefix(sizeof header);
  if (!is_kind(header.kind))
    return std::nullopt;
  keeper_message message;
  message.kind = static_cast<message_kind>(header.kind);
  message.value = header.value;
  if (!carries_texts(message.kind))
    return bytes.empty() ? std::optional(message) : std::nullopt;
  std::optional<std::vector<std::string>> texts = texts_in(bytes);
  if (!texts || texts->empty())
    return std::nullopt;
  message.line = std::move(texts->front());
  message.channel.assign(texts->begin() + 1, texts->end());
  for (const std::string& entry : message.channel) {
    if (!is_channel_entry(entry))
      return std::nullopt;
  }
  return message;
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
  const std::string bytes = encode(message);
  ssize_t n;
  do {
    // MSG_NOSIGNAL: a side that is gone is an answer, not a SIGPIPE.
    n = ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

std::optional<keeper_message> keeper_link::receive() const {
  // One buffer for the life of the process, which has one thread.
  static char buf[max_message];
  ssize_t n;
  do {
    // MSG_TRUNC: the whole length of a message, however long.
    n = ::recv(fd(), buf, sizeof buf, MSG_TRUNC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || static_cast<size_t>(n) > sizeof buf)
    return std::nullopt;
  return decode(std::string_view(buf, static_cast<size_t>(n)));
}

}  // namespace bannerpeek
