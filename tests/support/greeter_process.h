// greeter: the loopback greeting service of tests/support/greeter.cc, run
// for as long as this object lives.
#pragma once

#include <string>

namespace test_support {

class greeter {
 public:
  explicit greeter(const std::string& greeting, bool close_at_once = false);
  ~greeter();
  greeter(const greeter&) = delete;
  greeter& operator=(const greeter&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace test_support
