// Runs the built bannerpeek as a person would, each run in a sandbox of its
// own (terminal, process list and /var/tmp), and gathers what it did.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "greeter_process.h"

namespace e2e {

struct run_options {
  std::vector<std::string> operands;
  // Stand-ins put first on PATH: command name -> file in tests/fakes.
  std::map<std::string, std::string> fakes;
  // Variables set for the run, or removed when nullopt.
  std::map<std::string, std::optional<std::string>> env;
  bool stdout_is_pipe = false;
  bool stdout_reader_gone = false;  // The pipe's reader leaves at once.
  // Files made in the run's working folder before it starts.
  std::vector<std::string> work_files;
  // The sandbox's --stdin, --vartmp-mode and --interrupt; empty for its own.
  std::string stdin_mode, vartmp_mode, interrupt;
  // When set, PATH holds only these real commands (and the stand-ins).
  std::optional<std::vector<std::string>> only_commands;
};

struct run_result {
  int status = -1;  // As a shell gives it in $?.
  int signal = 0;   // The signal that ended bannerpeek, or 0.
  long peak_memory_kb = 0;  // bannerpeek's own, not its children's.
  std::string out, err;
  std::vector<std::string> scratch_left;  // Names left in /var/tmp.
  std::vector<std::string> telnets_left;  // Ids of telnets left alive.
  std::vector<std::string> work_files;    // The working folder afterwards.
  std::map<std::string, std::string> records;  // What stand-ins wrote.
};

// Runs bannerpeek with OPTIONS and fails the test when the run left a
// scratch file in /var/tmp or a telnet alive.
run_result run_bannerpeek(const run_options& options);

using greeter = test_support::greeter;

// A loopback port that refuses connections while this object lives.
class closed_port {
 public:
  closed_port();
  ~closed_port();
  closed_port(const closed_port&) = delete;
  closed_port& operator=(const closed_port&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// From the "calls" record of a run whose bash was the record-call stand-in:
// the id of the shell that became telnet, and the THEPID the kill was
// given, as printf %q writes it; either is empty when not found.
std::pair<std::string, std::string> probe_and_kill(const std::string& calls);

// A file of its own with CONTENT, removed at the end of the test program.
std::string fixture_file(const std::string& content);

}  // namespace e2e
