// keeper_link: what the driver and the keeper say to each other.
//
// One connected pair of sockets, made before the keeper is forked, each
// process keeping one end. The kernel closes a process's end when the
// process ends, however it ends, so each side learns at once that the other
// is gone: that is how the keeper outlives a driver killed with signal 9
// just long enough to clean up after it, and how the driver dismisses it.
//
// The driver asks, the keeper answers:
//   start_telnet LINE, CHANNEL  ->  started: telnet's shell's id, or -errno
//   run LINE, CHANNEL           ->  ran: its wait status
//   end_all                     ->  ended: all it started is collected
// CHANNEL is the environment channel as the driver has it, "NAME=VALUE"
// for each variable that is set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_fd.h"

namespace bannerpeek {

enum class message_kind : std::int32_t {
  start_telnet = 'S',
  run = 'R',
  end_all = 'E',
  started = 's',
  ran = 'r',
  ended = 'e',
};

struct keeper_message {
  message_kind kind = message_kind::end_all;
  std::int32_t value = 0;            // An id, -errno or a wait status.
  std::string line;                  // With start_telnet and run.
  std::vector<std::string> channel;  // With start_telnet and run.
};

class keeper_link {
 public:
  // Both ends, or nothing (and a message) when they cannot be made.
  static std::optional<keeper_link> create();

  // After the fork: each process keeps its own end.
  void keep_driver_end() { keeper_end_.reset(); }
  void keep_keeper_end() { driver_end_.reset(); }
  int fd() const { return driver_end_ ? driver_end_.get() : keeper_end_.get(); }

  // Sends MESSAGE to the other side; false when it is gone.
  bool send(const keeper_message& message) const;

  // The next message from the other side, or nothing once it is gone or
  // when what came is no message of ours.
  std::optional<keeper_message> receive() const;

 private:
  keeper_link(unique_fd driver_end, unique_fd keeper_end)
      : driver_end_(std::move(driver_end)),
        keeper_end_(std::move(keeper_end)) {}

  unique_fd driver_end_, keeper_end_;
};

// MESSAGE as it goes on the wire, and back: nothing for bytes that are no
// message (an unknown kind, a text without its end, a variable that is
// not the channel's).
std::string encode(const keeper_message& message);
std::optional<keeper_message> decode(std::string_view bytes);

}  // namespace bannerpeek
