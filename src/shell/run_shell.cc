#include "shell/run_shell.h"

#include <cerrno>
#include <csignal>
#include <string_view>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/caller_signals.h"
#include "common/warn.h"
#include "shell/environment.h"

// POSIX declares it in no header; glibc does, for _GNU_SOURCE alone.
extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace bannerpeek {
namespace {

// Variables through which bash would read settings or a file of the user's
// before the command line.
constexpr std::string_view shell_settings[] = {"SHELLOPTS", "BASHOPTS",
                                               "BASH_ENV", "ENV"};

// How bash finds a function in its environment ("export -f" writes them
// so): a function would take the place of any command of a line, exec and
// the builtins included.
constexpr std::string_view exported_function = "BASH_FUNC_";

bool changes_the_shell(std::string_view entry) {
  return sets_one_of(entry, shell_settings) ||
         entry.starts_with(exported_function);
}

// Tries the directories of PATH in order, an empty one standing for the current directory: with
// /a::/b the candidates for bash are /a/bash, ./bash and /b/bash. Gives an empty text when none is
// an executable regular file.
std::string search_path(std::string_view name) {
  const char* path = ::getenv("PATH");
  std::string fallback;
  if (path == nullptr) {
    fallback.resize(::confstr(_CS_PATH, nullptr, 0));
    (void)::confstr(_CS_PATH, fallback.data(), fallback.size());  // Sized.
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

// The arguments and environment that start bash on COMMAND_LINE; they point
// into it and into ENV.
struct shell_start {
  shell_start(const std::string& command_line,
              const std::vector<std::string>& channel)
      : env(shell_environment(channel)),
        argv{const_cast<char*>("bash"), const_cast<char*>(shell_options[0]),
             const_cast<char*>(shell_options[1]),
             const_cast<char*>(command_line.c_str()), nullptr} {
    // Only now that env is complete: adding to it later could move the strings and leave these
    // pointers dangling. A copy of this struct would likewise point into the original.
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> env;
  std::vector<char*> envp;
  char* argv[5];
};

}  // namespace

const std::string& bash_path() {
  // Searched on the first call only; a later change of PATH has no effect, and an empty result is
  // kept as well.
  static const std::string path = search_path("bash");
  return path;
}

std::vector<std::string> shell_environment(
    const std::vector<std::string>& channel) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!changes_the_shell(*entry) && !is_channel_entry(*entry))
      env.emplace_back(*entry);
  }
  env.insert(env.end(), channel.begin(), channel.end());
  return env;
}

// A process keeps its signal mask across exec, so the caller's is put back first. The keeper
// blocks every signal, and a child forked from it would otherwise hand that mask on to bash.
void exec_shell(const std::string& command_line,
                const std::vector<std::string>& channel) {
  // Valid arguments: it cannot fail.
  (void)::sigprocmask(SIG_SETMASK, &caller_mask(), nullptr);
  shell_start start(command_line, channel);
  ::execve(bash_path().c_str(), start.argv, start.envp.data());
  warn("cannot run " + bash_path());
  ::_exit(127);
}

// Starts the shell as spawn_shell does, with ATTR; -1 and errno when not.
pid_t spawn_with(const std::string& command_line,
                 const std::vector<std::string>& channel,
                 posix_spawnattr_t& attr, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  int error = posix_spawn_file_actions_init(&actions);
  if (error == 0 && stdout_fd >= 0)
    error =
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  pid_t pid = -1;
  if (error == 0) {
    shell_start start(command_line, channel);
    error = ::posix_spawn(&pid, bash_path().c_str(), &actions, &attr,
                          start.argv, start.envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error instead of setting errno; it goes there after the destroy call,
  // for spawn_shell to pick up.
  errno = error;
  return error == 0 ? pid : -1;
}

pid_t spawn_shell(const std::string& command_line, pid_t pgid,
                  const std::vector<std::string>& channel, int stdout_fd) {
  const std::string& shell = bash_path();
  if (shell.empty()) {
    warnx("cannot find bash in PATH");
    return -1;
  }
  posix_spawnattr_t attr;
  int error = posix_spawnattr_init(&attr);
  pid_t pid = -1;
  if (error == 0) {
    // Without the group flag the child stays in this process's group, as -1 asks; 0 does set the
    // flag, and the child then leads a group of its own.
    short flags = POSIX_SPAWN_SETSIGMASK;
    if (pgid >= 0)
      flags |= POSIX_SPAWN_SETPGROUP;
    error = posix_spawnattr_setsigmask(&attr, &caller_mask());
    if (error == 0 && pgid >= 0)
      error = posix_spawnattr_setpgroup(&attr, pgid);
    if (error == 0)
      error = posix_spawnattr_setflags(&attr, flags);
    if (error == 0) {
      pid = spawn_with(command_line, channel, attr, stdout_fd);
      error = errno;
    }
    posix_spawnattr_destroy(&attr);
  }
  if (pid >= 0)
    return pid;
  // The destroy call may have changed errno since the failure.
  errno = error;
  warn("cannot run " + shell);
  return -1;
}

}  // namespace bannerpeek
