// keeper_link: the wire between the driver and the keeper.
//
// One connected pair of sockets, made before the keeper is forked, each
// process keeping one end. It carries one message, from the keeper to the
// driver: the worker's wait status, once the keeper has cleaned up after
// the worker. The kernel closes a process's end when the process
// ends, however it ends, so each side learns at once that the other is
// gone: the keeper, that the driver was killed, and the driver, that the
// keeper was, when its end closes without a word.
#pragma once

#include <optional>

#include "common/unique_fd.h"

namespace bannerpeek {

class keeper_link {
 public:
  // Both ends, or nothing (and a message) when they cannot be made.
  static std::optional<keeper_link> create();

  // After the fork: each process keeps its own end.
  void keep_driver_end() { keeper_end_.reset(); }
  void keep_keeper_end() { driver_end_.reset(); }
  int fd() const { return driver_end_ ? driver_end_.get() : keeper_end_.get(); }

  // The keeper's word: the worker's WAIT_STATUS. False when the driver is
  // gone.
  bool send_status(int wait_status) const;

  // The word, once something has come: nothing when the keeper's end closed
  // without it.
  std::optional<int> receive_status() const;

 private:
  keeper_link(unique_fd driver_end, unique_fd keeper_end)
      : driver_end_(std::move(driver_end)),
        keeper_end_(std::move(keeper_end)) {}

  unique_fd driver_end_, keeper_end_;
};

}  // namespace bannerpeek
