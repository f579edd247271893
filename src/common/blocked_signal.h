// blocked_signal: one signal held back for as long as its owner lives.
#pragma once

#include <csignal>

namespace bannerpeek {

class blocked_signal {
 public:
  explicit blocked_signal(int signo) {
    sigemptyset(&set_);
    sigaddset(&set_, signo);
    (void)::sigprocmask(SIG_BLOCK, &set_, &saved_);  // Cannot fail.
  }
  ~blocked_signal() {
    (void)::sigprocmask(SIG_SETMASK, &saved_, nullptr);  // Cannot fail.
  }
  blocked_signal(const blocked_signal&) = delete;
  blocked_signal& operator=(const blocked_signal&) = delete;

  // The signal alone, as sigwait(3) and its kin take it.
  const sigset_t& set() const { return set_; }

 private:
  sigset_t set_;
  sigset_t saved_;
};

}  // namespace bannerpeek
