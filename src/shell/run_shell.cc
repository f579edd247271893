#include "shell/run_shell.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/warn.h"

extern char** environ;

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

}  // namespace

const std::string& shell_path() {
  static const std::string path = search_path("bash");
  return path;
}

pid_t spawn_shell(const std::string& command_line) {
  const std::string& shell = shell_path();
  if (shell.empty()) {
    warnx("cannot find bash in PATH");
    return -1;
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("-f"),
                  const_cast<char*>("-c"),
                  const_cast<char*>(command_line.c_str()), nullptr};
  pid_t pid;
  int error = ::posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    errno = error;
    warn("cannot run " + shell);
    return -1;
  }
  return pid;
}

int run_shell(const std::string& command_line) {
  pid_t pid = spawn_shell(command_line);
  if (pid < 0)
    return cannot_run_status;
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
