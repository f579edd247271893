/*
 * Turns the command line into an options value. The walk in parse goes up to "--", offering each
 * argument to set_flag and then, with the one after it, to set_option; what neither takes ends the
 * sandbox with the usage text. Signal, errno and interruption values are read by helpers of their
 * own. Once the walk is over, the required flags are checked and the remaining arguments become
 * the program's.
 */
#include "sandbox_options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "sandbox_system.h"

namespace sandbox {

int signal_named(const std::string& name) {
  static const std::map<std::string, int> signals = {
      {"INT", SIGINT},   {"TERM", SIGTERM},     {"HUP", SIGHUP},
      {"QUIT", SIGQUIT}, {"USR1", SIGUSR1},     {"USR2", SIGUSR2},
      {"ALRM", SIGALRM}, {"VTALRM", SIGVTALRM}, {"XCPU", SIGXCPU},
      {"KILL", SIGKILL}, {"CHLD", SIGCHLD},     {"STOP", SIGSTOP},
      {"CONT", SIGCONT}};
  // SIGRTMIN is worked out by the C library at run time, so it is asked for here and not kept
  // among the constants of the table.
  if (name == "RTMIN")
    return SIGRTMIN;
  auto it = signals.find(name);
  if (it == signals.end()) {
    // No system call has failed here, and die reports errno, so it is set to give a fitting reason
    // and not a stale one.
    errno = EINVAL;
    die("unknown signal " + name);
  }
  return it->second;
}

namespace {

int errno_named(const std::string& name) {
  static const std::map<std::string, int> errnos = {
      {"ENOMEM", ENOMEM}, {"EAGAIN", EAGAIN}, {"EPERM", EPERM}};
  auto it = errnos.find(name);
  if (it == errnos.end()) {
    errno = EINVAL;
    die("unknown errno " + name);
  }
  return it->second;
}

[[noreturn]] void usage() {
  (void)std::fprintf(
      stderr,
      "usage: sandbox --vartmp DIR --report FILE [--chdir DIR] "
      "[--stdin tty|null] [--vartmp-mode MODE] "
      "[--interrupt [TARGET:]WHAT@WHEN] [--trigger FIFO] "
      "[--before CMD] [--after CMD] [--close FD] [--block SIG] "
      "[--ignore SIG] [--grace S] [--deadline S] [--no-ctty] [--foreign-tty] "
      "[--background] [--other-ctty] [--session-leader] [--terminal-free] "
      "[--no-proc] "
      "[--stdout-tty] "
      "[--transcript FILE] "
      "[--pids-max N] "
      "[--hold driver@forked|[late:]keeper@clone|keeper@reaped|keeper@killing|"
      "keeper@sent:N|keeper@queue|worker@clone:N|worker@spawned:N|worker@exit] "
      "[--fail ENOMEM|EAGAIN|EPERM] "
      "[--no-network] [--cores] [--shell] -- PROGRAM [ARG...]\n");
  // The same status that die ends with, so a caller sees one value for every failure to set up.
  std::exit(125);
}

interruption parse_interruption(const std::string& value) {
  interruption i;
  const size_t at = value.rfind('@');
  if (at == std::string::npos)
    usage();
  i.what = value.substr(0, at);
  for (const char* target :
       {"job", "driver", "keeper", "worker", "stopped", "held"}) {
    const std::string prefix = std::string(target) + ":";
    // The prefix includes the colon, so a WHAT that merely begins with a target's name is left
    // whole.
    if (i.what.rfind(prefix, 0) == 0) {
      i.target = target;
      i.what.erase(0, prefix.size());
    }
  }
  static const std::map<std::string, when> named = {
      {"trigger", when::trigger},
      {"held", when::held},
      {"filled", when::filled},
      {"emptied", when::emptied},
      {"modes-changed", when::modes_changed},
      {"write-blocked", when::write_blocked},
      {"keeper-pending", when::keeper_pending},
      {"driver-idle", when::driver_idle},
      {"worker-gone", when::worker_gone}};
  std::string comes = value.substr(at + 1);
  // The count is cut off first, so that the plain name "trigger" is then found in the table;
  // without a count, triggers stays 1.
  if (comes.rfind("trigger:", 0) == 0) {
    i.triggers = std::stol(comes.substr(8));
    comes = "trigger";
  }
  if (auto it = named.find(comes); it != named.end())
    i.comes = it->second;
  else
    i.at = std::stod(comes);
  return i;
}

// Sets what FLAG names to VALUE; false for no such flag.
bool set_option(options& opts, const std::string& flag,
                const std::string& value) {
  // Points into OPTS, so it is built anew at each call and cannot be static. In the chain below,
  // --fail fills in a field of the hold, so it is accepted only after a --hold that parsed; given
  // earlier, it counts as unknown.
  const std::map<std::string, std::string*> texts = {
      {"--vartmp", &opts.vartmp},   {"--report", &opts.report},
      {"--chdir", &opts.chdir},     {"--vartmp-mode", &opts.vartmp_mode},
      {"--before", &opts.before},   {"--after", &opts.after},
      {"--trigger", &opts.trigger}, {"--transcript", &opts.transcript},
  };
  if (auto it = texts.find(flag); it != texts.end())
    *it->second = value;
  else if (flag == "--stdin")
    opts.stdin_tty = value == "tty";
  else if (flag == "--close")
    opts.close_fds.push_back(std::stoi(value));
  else if (flag == "--block")
    opts.block.push_back(signal_named(value));
  else if (flag == "--ignore")
    opts.ignore.push_back(signal_named(value));
  else if (flag == "--grace")
    opts.grace = std::stod(value);
  else if (flag == "--deadline")
    opts.deadline = std::stod(value);
  else if (flag == "--pids-max")
    opts.pids_max = std::stoi(value);
  else if (flag == "--hold" && sandbox::hold_point::parse(value))
    opts.hold = sandbox::hold_point::parse(value);
  else if (flag == "--fail" && opts.hold)
    opts.hold->fails_with = errno_named(value);
  else if (flag == "--interrupt")
    opts.interrupts.push_back(parse_interruption(value));
  else
    return false;
  return true;
}

// The flags that take no value.
bool set_flag(options& opts, const std::string& flag) {
  const std::map<std::string, bool*> flags = {
      {"--no-ctty", &opts.no_ctty},
      {"--no-network", &opts.no_network},
      {"--cores", &opts.cores},
      {"--shell", &opts.shell},
      {"--foreign-tty", &opts.foreign_tty},
      {"--background", &opts.background},
      {"--other-ctty", &opts.other_ctty},
      {"--stdout-tty", &opts.stdout_tty},
      {"--session-leader", &opts.session_leader},
      {"--no-proc", &opts.no_proc},
      {"--terminal-free", &opts.terminal_free},
  };
  // False here is no error yet: parse then tries the same argument as an option with a value.
  auto it = flags.find(flag);
  if (it == flags.end())
    return false;
  *it->second = true;
  return true;
}

}  // namespace

options parse(int argc, char* argv[]) {
  options opts;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string flag = argv[i];
    // The order matters: i moves on to the value only when set_flag has refused the argument and
    // another one follows. In "--cores --report r", --cores takes nothing, and --report takes r.
    if (!set_flag(opts, flag) &&
        (i + 1 >= argc || !set_option(opts, flag, argv[++i])))
      usage();
  }
  // Covers both a missing "--", where i equals argc, and a "--" with no program after it, where i
  // is argc - 1.
  if (i + 1 >= argc || opts.vartmp.empty() || opts.report.empty())
    usage();
  const bool on_trigger = std::any_of(
      opts.interrupts.begin(), opts.interrupts.end(),
      [](const interruption& each) { return each.comes == when::trigger; });
  if (on_trigger && opts.trigger.empty())
    usage();
  for (++i; i < argc; ++i)
    opts.program.push_back(argv[i]);
  // execvp needs the null at the end, so the vector is one longer than the program's arguments.
  // The pointers are argv's own, not copies.
  opts.program.push_back(nullptr);
  return opts;
}

}  // namespace sandbox
