// probe_process: the driver's hold on the probe process, and through it on
// telnet and whatever telnet started.
#pragma once

#include <optional>

#include <sys/types.h>

#include "probe/probe_link.h"

namespace bannerpeek {

class probe_process {
 public:
  // No probe: it could not be started.
  probe_process() = default;
  probe_process(pid_t pid, probe_link link)
      : pid_(pid), link_(std::move(link)) {}

  // The id of the run's own telnet (the shell that became it), or nothing
  // when none was started. It stays telnet's, alive or not, until
  // end_telnet: the probe process collects telnet only when told.
  std::optional<pid_t> telnet_pid();

  // Ends telnet and everything it started, and returns once all of them
  // are collected, also when the probe process itself has been killed.
  void end_telnet();

  // Tells the probe process that the run has cleaned up after itself, and
  // collects it.
  void dismiss();

 private:
  pid_t pid_ = -1;
  std::optional<probe_link> link_;
  bool heard_ = false;  // Whether the probe has said which telnet is ours.
  std::optional<pid_t> telnet_;
  bool collected_ = false;
};

}  // namespace bannerpeek
