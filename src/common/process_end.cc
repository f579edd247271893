#include "common/process_end.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace bannerpeek {

// Through syscall(2): glibc declares its wrappers for C only.
unique_fd end_of(pid_t pid) {
  return unique_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool signal_through(const unique_fd& end, int signo) {
  return end &&
         ::syscall(SYS_pidfd_send_signal, end.get(), signo, nullptr, 0) == 0;
}

}  // namespace bannerpeek
