#include "shell/run_shell.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/warn.h"

// POSIX declares it in no header; glibc does, for _GNU_SOURCE alone.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace bannerpeek {
namespace {

constexpr int cannot_run_status = 127 << 8;

std::string search_path(std::string_view name) {
  const char* path = ::getenv("PATH");
  std::string fallback;
  if (path == nullptr) {
    fallback.resize(::confstr(_CS_PATH, nullptr, 0));
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    path = fallback.c_str();
  }
  std::string_view dirs = path;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate =
        (dir.empty() ? std::string(".") : std::string(dir)) + "/" +
        std::string(name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos)
      return {};
    dirs.remove_prefix(colon + 1);
  }
}

sigset_t no_signals() {
  sigset_t none;
  sigemptyset(&none);
  return none;
}

// The arguments that start bash on COMMAND_LINE; they point into it.
struct shell_argv {
  explicit shell_argv(const std::string& command_line)
      : argv{const_cast<char*>("bash"), const_cast<char*>("-f"),
             const_cast<char*>("-c"), const_cast<char*>(command_line.c_str()),
             nullptr} {}
  char* argv[5];
};

}  // namespace

const std::string& shell_path() {
  static const std::string path = search_path("bash");
  return path;
}

void exec_shell(const std::string& command_line) {
  const sigset_t none = no_signals();
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  shell_argv args(command_line);
  ::execve(shell_path().c_str(), args.argv, environ);
  warn("cannot run " + shell_path());
  ::_exit(127);
}

int run_shell(const std::string& command_line) {
  const std::string& shell = shell_path();
  if (shell.empty()) {
    warnx("cannot find bash in PATH");
    return cannot_run_status;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const sigset_t none = no_signals();
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  shell_argv args(command_line);
  pid_t pid;
  int error =
      ::posix_spawn(&pid, shell.c_str(), nullptr, &attr, args.argv, environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    errno = error;
    warn("cannot run " + shell);
    return cannot_run_status;
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      warn("cannot wait for " + shell_path());
      return cannot_run_status;
    }
  }
  return status;
}

}  // namespace bannerpeek
