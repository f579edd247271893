// process_end: a process's end as a descriptor to poll(2) beside others,
// and signals sent through it, which reach that process or none.
#pragma once

#include <sys/types.h>

#include "common/unique_fd.h"

namespace bannerpeek {

// A descriptor that becomes readable once PID has ended, or an empty one
// where the kernel gives none (too old, or PID outside this PID
// namespace). PID must be one that cannot pass to another process
// meanwhile: this process's parent, checked after, or its session's leader.
unique_fd end_of(pid_t pid);

// Sends SIGNO to the process that END is of; false once it has ended.
bool signal_through(const unique_fd& end, int signo);

}  // namespace bannerpeek
