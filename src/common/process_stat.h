// process_stat: what /proc/PID/stat says of a process: its parent, its
// process group and its session.
#pragma once

#include <optional>

#include <sys/types.h>

namespace bannerpeek {

struct process_stat {
  pid_t parent, group, session;
};

// PID's, as /proc shows it; nothing when it cannot be read (gone, or no
// /proc). Read with a bare descriptor: a process short of descriptors gets
// an answer or none, and nothing else.
std::optional<process_stat> stat_of(pid_t pid);

}  // namespace bannerpeek
