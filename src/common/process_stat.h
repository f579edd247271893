// process_stat: what /proc/PID/stat says of a process: its parent, its
// process group and its session; and whether /proc is this process's to
// read so.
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

// Whether /proc shows this process's PID namespace: one of another (not
// mounted anew under bwrap --unshare-pid, say) names every process by ids
// that mean others here.
bool proc_is_this_namespaces();

}  // namespace bannerpeek
