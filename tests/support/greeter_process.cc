/*
 * Runs the greeter program as a child process, with one pipe as its standard input and another as
 * its standard output. The constructor sends the greeting, closes that pipe and only then reads
 * the port, as the child reads its input to the end before it listens. The destructor ends the
 * child and reaps it.
 */
#include "greeter_process.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX declares it in no header; glibc does, for _GNU_SOURCE alone.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace test_support {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

greeter::greeter(const std::string& greeting, bool close_at_once) {
  int to_greeter[2];
  int from_greeter[2];
  // Close-on-exec keeps the child from inheriting the write end of its own input, which would then
  // never end; the dup2 copies do not carry the flag.
  if (::pipe2(to_greeter, O_CLOEXEC) != 0 ||
      ::pipe2(from_greeter, O_CLOEXEC) != 0)
    fail("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_greeter[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_greeter[1], STDOUT_FILENO);
  std::vector<char*> args = {const_cast<char*>(GREETER)};
  if (close_at_once)
    args.push_back(const_cast<char*>("--close"));
  args.push_back(nullptr);
  int error =
      ::posix_spawn(&pid_, GREETER, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_greeter[0]);
  ::close(from_greeter[1]);
  // posix_spawn returns its error rather than setting errno, which fail() reads.
  if (error != 0) {
    errno = error;
    fail("cannot run greeter");
  }
  std::string_view rest = greeting;
  while (!rest.empty()) {
    ssize_t n = ::write(to_greeter[1], rest.data(), rest.size());
    if (n <= 0)
      fail("cannot write the greeting");
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::close(to_greeter[1]);
  // A greeter that exits without printing a port ends the loop with an empty line, which
  // from_chars rejects.
  std::string line;
  char c;
  while (::read(from_greeter[0], &c, 1) == 1 && c != '\n')
    line += c;
  ::close(from_greeter[0]);
  auto [end, bad] =
      std::from_chars(line.data(), line.data() + line.size(), port_);
  if (bad != std::errc() || end != line.data() + line.size() || port_ == 0)
    throw std::runtime_error("greeter gave no port");
}

greeter::~greeter() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace test_support
