// Runs the built bannerpeek as a person would, each run in a sandbox of its
// own (terminal, process list and /var/tmp), and gathers what it did.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "greeter_process.h"

namespace e2e {

// Where bannerpeek's standard output goes.
enum class output {
  file,
  pipe,
  pipe_reader_gone,  // A pipe whose reader leaves at once.
  full,              // /dev/full: every write fails.
  pipe_full,         // A pipe already full, read only once the run is over.
  terminal,          // The terminal: the output is what the terminal got.
};

struct run_options {
  std::vector<std::string> operands;
  // Stand-ins put first on PATH: command name -> file in tests/fakes (or an
  // absolute path).
  std::map<std::string, std::string> fakes;
  // The client that the telnet-triggers stand-in becomes, linked as a
  // "telnet" of its own off PATH; the one on PATH when empty.
  std::string telnet_client;
  // Variables set for the run, or removed when nullopt.
  std::map<std::string, std::optional<std::string>> env;
  output stdout_to = output::file;
  std::vector<int> closed_fds;  // Standard descriptors closed at the start.
  // Files made in the run's working folder before it starts.
  std::vector<std::string> work_files;
  // The sandbox's --stdin, --vartmp-mode, --interrupt, --before and
  // --after; empty for its own. Commands run in the working folder. An
  // interruption "@trigger" comes when a stand-in writes to $FAKE_TRIGGER.
  std::string stdin_mode, vartmp_mode, interrupt, before, after;
  // Interruptions after INTERRUPT, in order, when there are several.
  std::vector<std::string> more_interrupts;
  // The run's caller ends before the run does, leaving the driver for init
  // to collect: the case looks at what init collected itself.
  bool caller_leaves = false;
  // The case kills both of the run's own processes with signal 9: nothing
  // is left to remove the files or set the terminal, but no process of the
  // run may outlive it all the same.
  bool all_its_own_killed = false;
  // Another run shares the terminal: a run that starts while the other's
  // telnet has set the terminal's modes finds those, and puts them back.
  bool terminal_shared = false;
  // Signals that the run's caller blocks or ignores (INT, USR1, CHLD...).
  std::vector<std::string> blocked, ignored;
  // When set, a bash script that runs in bannerpeek's place with
  // bannerpeek's path as $0 and the operands as "$@": a wrapper, a shell
  // function, a limit set first.
  std::string wrapper;
  // How long what the run started may outlive it: the sandbox's --grace.
  std::string grace;
  // How long the run may take before it is killed as hung: the sandbox's
  // --deadline, a minute when empty.
  std::string deadline;
  bool no_ctty = false;      // No controlling terminal, stdin still one.
  bool foreign_tty = false;  // A terminal whose name the run may not open.
  // The session's controlling terminal another one than that on standard
  // input, which the run must leave as it was too.
  bool other_ctty = false;
  bool background = false;  // Started with "&", then brought back with fg.
  // Leading a session of its own on the terminal: no shell above it.
  bool session_leader = false;
  // In a session of its own, the terminal free for one that it makes.
  bool terminal_free = false;
  bool no_network = false;  // A network namespace of its own.
  // A /proc that lists nothing: what cannot be found is left, and said.
  bool no_proc = false;
  // The case looks at what the run could not find itself: the harness does
  // not fail it for processes left.
  bool unfindable_left = false;
  bool cores = false;  // Core images allowed, as "ulimit -c unlimited".
  // The caller is a job-control shell, which takes the terminal back the
  // moment the run ends: the sandbox's --shell.
  bool shell_takes_back = false;
  // When set, PATH holds only these real commands (and the stand-ins).
  std::optional<std::vector<std::string>> only_commands;
  // The sandbox's --pids-max: processes that the run may have at once.
  int pids_max = 0;
  // The sandbox's --hold: where the keeper or the worker is held
  // ("keeper@clone", "worker@spawned:2", ...), for interruptions "@held";
  // and its --fail: the call held at fails with that errno ("ENOMEM").
  std::string hold, fail;
  // Telnet cannot but share the caller's open file description of the
  // terminal, and may leave it non-blocking while it runs: no controlling
  // terminal, and a terminal whose name the user may not open.
  bool shares_description = false;
  // The case runs a race with the run's caller for the terminal and judges
  // a lost one itself: the harness does not look at the terminal's modes.
  bool modes_judged_by_case = false;
};

struct run_result {
  int status = -1;           // As a shell gives it in $?.
  int signal = 0;            // The signal that ended bannerpeek, or 0.
  bool core_dumped = false;  // Whether that signal wrote a core image.
  long peak_memory_kb = 0;   // bannerpeek's own, not its children's.
  std::string out, err;
  std::vector<std::string> scratch_left;    // Names left in /var/tmp.
  std::vector<std::string> processes_left;  // "PID COMM" of those alive.
  std::vector<std::string> decoys_alive;    // Names of decoys alive.
  int orphans = 0;  // Processes of the run's left for init to collect.
  std::vector<std::string> orphan_names;  // "PID COMM" of each of those.
  int processes = 0;  // That the run started, itself included.
  double wall_seconds = 0;
  // From the first interruption to the run's end; negative without one.
  double seconds_after_interrupt = -1;
  bool terminal_nonblocking = false;
  bool terminal_modes_kept = false;
  // As a shell that takes the terminal back sees it, the moment the run (or
  // its wrapper) ends.
  bool terminal_modes_kept_at_exit = false;
  // Whether the caller's open file description of the terminal was
  // non-blocking at any moment of the run.
  bool terminal_nonblocking_meanwhile = false;
  bool stopped_in_background = false;   // And was brought to the foreground.
  bool held = false;                    // The keeper was held as asked.
  bool pids_limited = false;            // The machine could limit them.
  std::vector<std::string> work_files;  // The working folder afterwards.
  std::map<std::string, std::string> records;  // What stand-ins wrote.

  // The lines of standard error that bannerpeek wrote itself, not reset,
  // whose strings go there too.
  std::string said() const;

  // The record NAME, or "(not written)" when no stand-in wrote it: an
  // expectation of an empty record fails when the stand-in never ran.
  std::string record(const std::string& name) const {
    auto it = records.find(name);
    return it == records.end() ? "(not written)" : it->second;
  }
};

// Runs bannerpeek with OPTIONS and fails the test when the run left
// anything behind: a scratch file in /var/tmp, a process alive, a process
// for init to collect, or the terminal non-blocking or set otherwise.
run_result run_bannerpeek(const run_options& options);

using greeter = test_support::greeter;

// An --after command that reads the terminal, in the same session, as the
// next program would: nobody types, so a blocking read waits out its
// second (after.status "124"), while a non-blocking one fails at once with
// "Resource temporarily unavailable" in after.err.
inline constexpr const char* read_terminal_after =
    "timeout --foreground 1 head -c1 2>\"$FAKE_LOG/after.err\";"
    "echo $? >\"$FAKE_LOG/after.status\"";

// A loopback port that refuses connections while this object lives; or,
// with UNANSWERED, that takes none: it listens, its queue of connections
// waiting to be taken full already, so that a client's call goes
// unanswered until it gives up.
class closed_port {
 public:
  explicit closed_port(bool unanswered = false);
  ~closed_port();
  closed_port(const closed_port&) = delete;
  closed_port& operator=(const closed_port&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int waiting_ = -1;  // The connection that fills the queue.
  int port_ = 0;
};

// What the loopback service of a case does.
enum class service { greets, greets_and_closes, silent, refuses, unanswered };

// A loopback port with a service of that kind behind it while this object
// lives: the greeter, sending GREETING (or nothing, silent), or a port that
// refuses or never answers.
class loopback_service {
 public:
  loopback_service(service kind, const std::string& greeting);
  std::string port() const;

 private:
  std::unique_ptr<greeter> greeter_;
  std::unique_ptr<closed_port> closed_;
};

// From the "calls" record of a run with OPERANDS whose bash was the
// record-call stand-in: the id of the shell that became telnet, and the
// THEPID the kill was given, as printf %q writes it; either is empty when
// not found.
std::pair<std::string, std::string> telnet_and_thepid(
    const std::string& calls, const std::vector<std::string>& operands);

// A call of a stand-in that the timed one noted: the first of COMMAND
// whose arguments hold ARGS, as it began ("start") or ended ("end").
struct timed_event {
  std::string command;
  std::string event;
  std::string args{};
};

// From the "times" record that the timed stand-in writes: when WANTED came,
// in seconds; nothing when there was no such call.
std::optional<double> time_of(const std::string& times,
                              const timed_event& wanted);

// Whether a run without /proc cannot be made here: the sanitizers read
// /proc/self/maps, and fail a run without it.
inline bool cannot_run_without_proc() {
#ifdef SANITIZED
  return true;
#else
  return false;
#endif
}

// A file of its own with CONTENT, removed at the end of the test program.
std::string fixture_file(const std::string& content);

}  // namespace e2e
