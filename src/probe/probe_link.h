// probe_link: what the driver and the probe process say to each other.
//
// One connected pair of sockets, made before the probe process is forked,
// each process keeping one end. The kernel closes a process's end when the
// process ends, however it ends, so each side learns at once that the other
// is gone: that is how the probe process outlives a driver killed with
// signal 9 just long enough to clean up after it.
//
// The conversation of a run:
//   probe:  telnet_started, with the id of the shell that became telnet
//   driver: end_telnet     (the probe window is over)
//   probe:  telnet_ended   (telnet and all it started are collected)
//   driver: dismissed      (the scratch files are gone; nothing is left)
#pragma once

#include <cstdint>
#include <optional>

#include <sys/types.h>

#include "common/unique_fd.h"

namespace bannerpeek {

// Four bytes, as a pid_t is, so that a message has no padding to send.
enum class probe_word : std::int32_t {
  telnet_started = 't',
  end_telnet = 'e',
  telnet_ended = 'd',
  dismissed = 'q',
};

struct probe_message {
  probe_word word;
  pid_t pid = -1;  // With telnet_started: the id, or -1 if none started.
};

class probe_link {
 public:
  // Both ends, or nothing (and a message) when they cannot be made.
  static std::optional<probe_link> create();

  // After the fork: each process keeps its own end.
  void keep_driver_end() { probe_end_.reset(); }
  void keep_probe_end() { driver_end_.reset(); }

  // Sends MESSAGE to the other side; false when it is gone.
  bool send(const probe_message& message) const;

  // The next message from the other side, or nothing once it is gone.
  std::optional<probe_message> receive() const;

 private:
  probe_link(unique_fd driver_end, unique_fd probe_end)
      : driver_end_(std::move(driver_end)), probe_end_(std::move(probe_end)) {}
  int own_end() const {
    return driver_end_ ? driver_end_.get() : probe_end_.get();
  }

  unique_fd driver_end_, probe_end_;
};

}  // namespace bannerpeek
