// keeper_link: what the driver and the keeper say to each other.
//
// One connected pair of sockets, made before the keeper is forked, each
// process keeping one end. The kernel closes a process's end when the
// process ends, however it ends, so each side learns at once that the other
// is gone: that is how the keeper outlives a driver killed with signal 9
// just long enough to clean up after it.
//
// The driver asks, the keeper answers:
//   keeper: files_made, the two paths and the PID file itself (or no_files)
//   driver: start LINE  -> keeper: started, the id of telnet's shell
//   driver: run LINE    -> keeper: ran, its wait status
//   driver: end_all     -> keeper: ended (after ran, for a line cut short)
//   driver: remove_files -> keeper: removed
//   driver: dismiss     (the keeper ends what is left and exits)
// With start and run comes the environment channel as the driver has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace bannerpeek {

enum class keeper_word : std::int32_t {
  files_made = 'f',
  no_files = 'n',
  started = 's',
  ran = 'r',
  ended = 'e',
  removed = 'x',
  start = 'S',
  run = 'R',
  end_all = 'E',
  remove_files = 'X',
  dismiss = 'Q',
};

// What of the environment channel a command line meets: HOST and PORT are
// the driver's own from before the keeper was forked, or removed since;
// THEPID is set to a value, or not.
struct channel_state {
  bool host = false, port = false;
  std::optional<std::string> thepid;

  // As this process's environment has it now.
  static channel_state current();
  // Makes this process's environment so.
  void apply() const;
};

struct keeper_message {
  keeper_message() = default;
  explicit keeper_message(keeper_word w, std::int32_t v = 0)
      : word(w), value(v) {}

  keeper_word word = keeper_word::dismiss;
  std::int32_t value = 0;  // An id, a wait status or an errno.
  std::string text;        // A command line, or the two paths.
  channel_state channel;   // With start and run.
  unique_fd fd;            // With files_made: the PID file.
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

  // The next message from the other side, or nothing once it is gone.
  std::optional<keeper_message> receive() const;

 private:
  keeper_link(unique_fd driver_end, unique_fd keeper_end)
      : driver_end_(std::move(driver_end)),
        keeper_end_(std::move(keeper_end)) {}

  unique_fd driver_end_, keeper_end_;
};

}  // namespace bannerpeek
