// failure: how the bench stops where it cannot go on, or where it is asked
// to. It throws, so that what the bench changed and made (the kernel's
// delay accounting, its tracing instance, its folders in /tmp) is put back
// and removed on the way out, and main says why.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bench {

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Stops the bench: "WHAT: " and the text of the current errno.
[[noreturn]] inline void die(const std::string& what) {
  throw failure(what + ": " + std::strerror(errno));
}

// The signal that asked the bench to stop, or 0.
inline volatile std::sig_atomic_t stop_signal = 0;

// INT, TERM and HUP stop the bench at its next wait, which they cut short,
// as a failure would.
inline void stop_on_signals() {
  struct sigaction on_signal {};
  on_signal.sa_handler = [](int signal) { stop_signal = signal; };
  sigemptyset(&on_signal.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    if (::sigaction(signal, &on_signal, nullptr) != 0)
      die("sigaction");
}

// Stops the bench where one of them came.
inline void stop_if_signalled() {
  if (stop_signal != 0)
    throw failure(std::string("stopped by ") + ::strsignal(stop_signal));
}

}  // namespace bench
