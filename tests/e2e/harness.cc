#include "harness.h"

#include "exec_args.h"
#include "sandbox_report.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/check_target.h"
#include "probe/lookup_and_kill.h"
#include "probe/start_probe.h"
#include "shell/run_shell.h"

namespace e2e {
namespace fs = std::filesystem;
namespace {

// Reads errno, so it must be called before anything else can change it; a caller whose error comes
// as a return value stores it in errno first.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The folders of the current test's runs, with their sandboxes' reports and
// the stand-ins' records: removed when the test ends, or, when it failed
// and BANNERPEEK_KEEP_FAILED is set, kept and named.
class run_folders : public testing::EmptyTestEventListener {
 public:
  // The first run appends the listener, while its test is already under way; gtest still calls
  // OnTestEnd for that test, so its folders are handled too.
  static run_folders& instance() {
    // gtest owns the listener once it is appended, and outlives every test.
    static run_folders* folders = [] {
      auto* made = new run_folders;
      testing::UnitTest::GetInstance()->listeners().Append(made);
      return made;
    }();
    return *folders;
  }

  // mkdtemp writes the chosen name over the X's in path itself, so path is the real folder from
  // then on. The kernel keeps the names apart, and only the list needs the lock.
  fs::path make() {
    std::string path = "/tmp/bannerpeek-run.XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
      fail("cannot make a folder in /tmp");
    const std::lock_guard<std::mutex> lock(mutex_);
    folders_.emplace_back(path);
    return path;
  }

  // The list is emptied even when the folders are kept: otherwise the end of the next test, if it
  // passed, would remove them.
  void OnTestEnd(const testing::TestInfo& test) override {
    const bool keep = test.result()->Failed() &&
                      std::getenv("BANNERPEEK_KEEP_FAILED") != nullptr;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const fs::path& folder : folders_) {
      if (keep)
        std::cerr << "kept the runs of " << test.test_suite_name() << "."
                  << test.name() << " in " << folder.string() << "\n";
      else
        fs::remove_all(folder);
    }
    folders_.clear();
  }

 private:
  // Guards folders_, which make() extends and OnTestEnd walks and clears.
  std::mutex mutex_;
  std::vector<fs::path> folders_;
};

// What a run was given, for a failure to name.
std::string describe(const run_options& options) {
  std::ostringstream text;
  text << "bannerpeek";
  for (const std::string& operand : options.operands)
    text << " " << testing::PrintToString(operand);
  for (const auto& [name, fake] : options.fakes)
    text << ", " << name << " is " << fake;
  if (!options.wrapper.empty())
    text << ", under " << options.wrapper;
  if (!options.interrupt.empty())
    text << ", interrupted " << options.interrupt;
  for (const std::string& more : options.more_interrupts)
    text << " then " << more;
  if (!options.hold.empty())
    text << ", held at " << options.hold;
  return text.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename());
  return names;
}

// The folders of one run, under ROOT.
struct run_paths {
  fs::path root, vartmp, bin, log, work;
};

// Layers the environment: the tester's own, then the harness's fixed values, then the case's.
// Later layers win, and the map leaves one entry for each name.
std::vector<std::string> build_env(const run_options& options,
                                   const run_paths& at) {
  const fs::path& bin = at.bin;
  const fs::path& log = at.log;
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    size_t eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Values that the tester happens to export under these names must not reach the run, where they
  // could pass for its own.
  for (const char* name : {"HOST", "PORT", "THEPID"})
    env.erase(name);
  env["PATH"] =
      options.only_commands ? bin.string() : bin.string() + ":" + env["PATH"];
  env["TERM"] = "xterm";
  env["LC_ALL"] = "C.UTF-8";
  env["FAKE_LOG"] = log;
  env["FAKE_TRIGGER"] = log.parent_path() / "trigger";
  if (!options.telnet_client.empty())
    env["FAKE_TELNET_CLIENT"] = log.parent_path() / "client/telnet";
  // Applied last, so that a case can replace any value set above, PATH included; an entry without
  // a value removes the name altogether.
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> entries;
  entries.reserve(env.size());
  for (const auto& [name, value] : env)
    entries.emplace_back(name + "=").append(value);
  return entries;
}

// Takes over FD and closes it at the end. End of file comes only once every write end is closed,
// so the caller must have closed its own before, or this waits forever.
std::string drain(int fd) {
  std::string content;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      fail("read");
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// How much the last call of fill wrote, for spawn_and_wait to cut off the front of the output.
// There is one for the whole process, so runs with pipe_full must not overlap.
size_t filler_size = 0;

// Fills the pipe that FD writes to, leaving FD blocking: the next write
// through it waits for a reader.
void fill(int fd) {
  // Non-blocking only while filling, so that the loop ends with a failed write instead of hanging.
  // The flag belongs to the open file description, which the child shares through dup2: left set,
  // the child's writes would fail at once rather than wait.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  // A write of this size to a pipe goes in whole or not at all on Linux. A pipe of 65536 bytes
  // takes sixteen chunks, the seventeenth write fails, and filler_size is 65536.
  const std::string chunk(4096, '.');
  filler_size = 0;
  for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;)
    filler_size += static_cast<size_t>(n);
  ::fcntl(fd, F_SETFL, flags);
}

// A program to run: its arguments and its environment.
struct spawn_command {
  std::vector<std::string> argv, env;
};

// Asked both when the pipe is made and when its ends are closed, so that the two always agree on
// whether pipe_fds holds anything.
bool stdout_is_pipe(const run_options& options) {
  return options.stdout_to == output::pipe ||
         options.stdout_to == output::pipe_reader_gone ||
         options.stdout_to == output::pipe_full;
}

// Standard output as OPTIONS want it: a pipe, whose ends go into PIPE_FDS,
// or a file at OUT_PATH (/dev/full for output::full).
void set_up_stdout(posix_spawn_file_actions_t& actions,
                   const run_options& options, const fs::path& out_path,
                   int (&pipe_fds)[2]) {
  if (stdout_is_pipe(options)) {
    // Close-on-exec keeps both original ends out of the child, which is left with the copy at its
    // standard output. A read end inherited there would keep a pipe whose reader should be gone
    // from breaking.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      fail("pipe");
    if (options.stdout_to == output::pipe_full)
      fill(pipe_fds[1]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    return;
  }
  // output::terminal comes this way as well: the file then takes only the sandbox's own output,
  // and run_bannerpeek reads the run's from the transcript.
  const char* path =
      options.stdout_to == output::full ? "/dev/full" : out_path.c_str();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, path,
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

// Runs COMMAND, standard output into OUT (through a pipe, or a file under
// AT), standard error into a file there; returns the wait status.
int spawn_and_wait(spawn_command command, const run_options& options,
                   const run_paths& at, std::string& out) {
  const fs::path out_path = at.root / "out";
  const fs::path err_path = at.root / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  set_up_stdout(actions, options, out_path, pipe_fds);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  std::vector<char*> args = test_support::pointers_to(command.argv);
  std::vector<char*> envp = test_support::pointers_to(command.env);
  pid_t pid = 0;
  const int error =
      ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // posix_spawn returns its error number and need not set errno, which is where fail looks.
    errno = error;
    fail("cannot run " + command.argv[0]);
  }
  if (stdout_is_pipe(options)) {
    ::close(pipe_fds[1]);
    // A plain pipe is drained before the wait: a child that writes more than the pipe holds would
    // otherwise block, and waitpid with it. With the reader gone, the read end is closed and the
    // child's writes meet a broken pipe.
    if (options.stdout_to == output::pipe_reader_gone)
      ::close(pipe_fds[0]);
    else if (options.stdout_to == output::pipe)
      out = drain(pipe_fds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR)
      fail("waitpid");
  // Here the order is reversed: nobody reads until the child has ended, which is what keeps its
  // writes blocked. The filler comes out first, so with 65536 bytes of it the run's own text
  // starts at offset 65536.
  if (options.stdout_to == output::pipe_full)
    out = drain(pipe_fds[0]).substr(filler_size);
  if (options.stdout_to == output::file)
    out = test_files::read_file(out_path);
  return status;
}

// Searches the tester's PATH, not the run's, which may hold bin alone. For "/bin:/usr/bin" the
// first colon is at 4, so the second folder starts at 5 and ends at the size, 13; start then
// becomes 14 and the loop stops.
fs::path find_command(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t colon = std::min(dirs.find(':', start), dirs.size());
    fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  throw std::runtime_error("no " + name + " on PATH");
}

// The sandbox's report, read into RESULT and OVERRAN. A word that every
// report holds and this one lacks, or one unknown here, fails the case: a
// value that cannot be read must not pass for the default.
void read_report(const std::string& text, run_result& result, bool& overran) {
  namespace word = sandbox_report;
  // Words whose value is "1" for true; any other value reads as false.
  const std::map<std::string_view, bool*> flags = {
      {word::core, &result.core_dumped},
      {word::tty_nonblock_meanwhile, &result.terminal_nonblocking_meanwhile},
      {word::stopped_in_background, &result.stopped_in_background},
      {word::held, &result.held},
      {word::overran, &overran},
      {word::pids_limited, &result.pids_limited},
      {word::tty_modes_kept_at_exit, &result.terminal_modes_kept_at_exit},
      {word::tty_nonblock, &result.terminal_nonblocking},
      {word::tty_modes_kept, &result.terminal_modes_kept}};
  // Kept aside until all lines are read, as the difference needs wall_seconds too and the two
  // lines may come in either order.
  std::optional<double> interrupted_at;
  using reader = std::function<void(const std::string&, const std::string&)>;
  // Each reader gets the second and the third word of its line. A number that is missing or
  // malformed makes the conversion throw, so it cannot pass for zero. The processor time is known
  // but unused: without its entry it would count as an unknown word.
  const std::map<std::string_view, reader> readers = {
      {word::status, [&](auto& v, auto&) { result.status = std::stoi(v); }},
      {word::signal, [&](auto& v, auto&) { result.signal = std::stoi(v); }},
      {word::hwm,
       [&](auto& v, auto&) { result.peak_memory_kb = std::stol(v); }},
      {word::orphans, [&](auto& v, auto&) { result.orphans = std::stoi(v); }},
      {word::processes,
       [&](auto& v, auto&) { result.processes = std::stoi(v); }},
      {word::wall_ns,
       [&](auto& v, auto&) { result.wall_seconds = std::stod(v) / 1e9; }},
      {word::cpu_ns, [](auto&, auto&) {}},
      {word::interrupt_ns,
       [&](auto& v, auto&) {
         // A negative time leaves interrupted_at unset, and seconds_after_interrupt then keeps its
         // default.
         if (std::stol(v) >= 0)
           interrupted_at = std::stod(v) / 1e9;
       }},
      {word::left,
       [&](auto& v, auto& name) {
         // The value comes before the name: 412 and telnet become "412 telnet".
         result.processes_left.push_back(v + " " + name);
       }},
      {word::decoy,
       [&](auto&, auto& name) { result.decoys_alive.push_back(name); }},
      {word::orphan,
       [&](auto& v, auto& name) {
         result.orphan_names.push_back(v + " " + name);
       }},
  };
  // The transparent comparison lets contains take the string_view words below without making
  // strings of them.
  std::set<std::string, std::less<>> seen;
  std::istringstream report(text);
  for (std::string line; std::getline(report, line);) {
    std::istringstream words(line);
    std::string name;
    std::string value;
    std::string rest;
    words >> name >> value >> rest;
    seen.insert(name);
    if (auto flag = flags.find(name); flag != flags.end())
      *flag->second = value == "1";
    else if (auto read = readers.find(name); read != readers.end())
      read->second(value, rest);
    else
      ADD_FAILURE() << "the sandbox's report holds an unknown word: " << line;
  }
  for (std::string_view expected : word::every_report) {
    if (!seen.contains(expected))
      ADD_FAILURE() << "the sandbox's report has no \"" << expected << "\"";
  }
  // Both times count in seconds here: a wall time of 4.5 with an interruption at 3 gives 1.5.
  if (interrupted_at)
    result.seconds_after_interrupt = result.wall_seconds - *interrupted_at;
}

}  // namespace

// Keeps the text from each marker to the end of its line and drops the rest, other programs'
// messages among it: "x\nbannerpeek: lost\n" gives "bannerpeek: lost\n".
std::string run_result::said() const {
  std::string own;
  for (size_t at = err.find("bannerpeek: "); at != std::string::npos;
       at = err.find("bannerpeek: ", at + 1))
    own += err.substr(at, err.find('\n', at) + 1 - at);
  return own;
}

// How the record-call stand-in writes the bash that runs COMMAND_LINE.
std::string shell_call(const std::string& command_line) {
  // The leading blank is the one that follows the process id at the start of a record.
  std::string call = " bash";
  for (const char* option : bannerpeek::shell_options)
    call += std::string(" ") + option;
  return call + " " + command_line;
}

// Gives the process id recorded for telnet's shell and the THEPID recorded for the kill, as
// written there; either stays empty when no line matches, and the last match wins. The patterns
// come from the program's own functions, so they follow a change in its command lines. Operands
// that make no target throw.
std::pair<std::string, std::string> telnet_and_thepid(
    const std::string& calls, const std::vector<std::string>& operands) {
  std::vector<const char*> words;
  words.reserve(operands.size());
  for (const std::string& operand : operands)
    words.push_back(operand.c_str());
  const std::optional<bannerpeek::check_target> target =
      bannerpeek::target_from_operands(words);
  const std::string telnet =
      shell_call(bannerpeek::telnet_command(target.value()) + " ");
  const std::string kill = shell_call(bannerpeek::kill_command()) + " THEPID=";
  std::pair<std::string, std::string> found;
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(telnet) != std::string::npos)
      found.first = line.substr(0, line.find(' '));
    if (size_t at = line.find(kill); at != std::string::npos)
      found.second = line.substr(at + kill.size());
  }
  return found;
}

// A line holds the command, the event, the seconds and then the arguments. The first line that
// matches is taken; wanted.args may be any part of the arguments, and an empty one matches them
// all.
std::optional<double> time_of(const std::string& times,
                              const timed_event& wanted) {
  std::istringstream lines(times);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    std::string what;
    std::string rest;
    double seconds = 0;
    words >> name >> what >> seconds;
    std::getline(words, rest);
    if (name == wanted.command && what == wanted.event &&
        rest.find(wanted.args) != std::string::npos)
      return seconds;
  }
  return std::nullopt;
}

// The folder is static, not one of a run's, because test parameters are made with this outside any
// test and must still be there when their cases run. Files are named 1, 2 and so on.
std::string fixture_file(const std::string& content) {
  static const test_files::temp_dir dir;
  static int count = 0;
  fs::path path = dir.path() / std::to_string(++count);
  // The temporary stream closes at the end of the statement, so the content is written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

namespace {

// The run's folders, made, with what the run is to find in them.
run_paths make_run_folders(const run_options& options) {
  const fs::path root = run_folders::instance().make();
  run_paths at = {root, root / "vartmp", root / "bin", root / "log",
                  root / "work"};
  for (const auto& dir : {at.vartmp, at.bin, at.log, at.work})
    fs::create_directory(dir);
  // As /var/tmp itself: anyone may create, only owners may remove.
  fs::permissions(at.vartmp, fs::perms::all | fs::perms::sticky_bit);
  // Creating a link throws where the name is taken, so a command must not be both in fakes and in
  // only_commands.
  for (const auto& [name, fake] : options.fakes)
    fs::create_symlink(fs::path(FAKES_DIR) / fake, at.bin / name);
  if (options.only_commands) {
    for (const auto& name : *options.only_commands)
      fs::create_symlink(find_command(name), at.bin / name);
  }
  if (!options.telnet_client.empty()) {
    fs::create_directory(root / "client");
    fs::create_symlink(options.telnet_client, root / "client/telnet");
  }
  for (const auto& name : options.work_files)
    std::ofstream(at.work / name) << "";
  return at;
}

// The sandbox's options that take a value, as OPTIONS set them.
void add_valued_options(std::vector<std::string>& argv,
                        const run_options& options, const run_paths& at) {
  // An empty value means that the case does not set the option, and the sandbox is not given it.
  for (const auto& [flag, value] : {std::pair{"--stdin", options.stdin_mode},
                                    {"--vartmp-mode", options.vartmp_mode},
                                    {"--interrupt", options.interrupt},
                                    {"--before", options.before},
                                    {"--after", options.after},
                                    {"--grace", options.grace},
                                    {"--deadline", options.deadline},
                                    {"--hold", options.hold},
                                    {"--fail", options.fail}}) {
    if (!value.empty())
      argv.insert(argv.end(), {flag, value});
  }
  // These follow the first --interrupt, in the order that the case lists them.
  for (const std::string& interrupt : options.more_interrupts)
    argv.insert(argv.end(), {"--interrupt", interrupt});
  for (const int fd : options.closed_fds)
    argv.insert(argv.end(), {"--close", std::to_string(fd)});
  if (options.stdout_to == output::terminal)
    argv.insert(argv.end(),
                {"--stdout-tty", "--transcript", at.root / "transcript"});
  for (const std::string& name : options.blocked)
    argv.insert(argv.end(), {"--block", name});
  for (const std::string& name : options.ignored)
    argv.insert(argv.end(), {"--ignore", name});
  argv.insert(argv.end(), {"--trigger", at.root / "trigger"});
  if (options.pids_max > 0)
    argv.insert(argv.end(), {"--pids-max", std::to_string(options.pids_max)});
}

// The sandbox's command line for a run with OPTIONS.
std::vector<std::string> sandbox_command(const run_options& options,
                                         const run_paths& at) {
  // The sandbox's own options come first, up to "--"; what follows is the command that it runs.
  std::vector<std::string> argv = {SANDBOX,    "--vartmp",         at.vartmp,
                                   "--report", at.root / "report", "--chdir",
                                   at.work};
  add_valued_options(argv, options, at);
  for (const auto& [flag, set] : {std::pair{"--no-ctty", options.no_ctty},
                                  {"--foreign-tty", options.foreign_tty},
                                  {"--other-ctty", options.other_ctty},
                                  {"--background", options.background},
                                  {"--session-leader", options.session_leader},
                                  {"--no-proc", options.no_proc},
                                  {"--terminal-free", options.terminal_free},
                                  {"--no-network", options.no_network},
                                  {"--cores", options.cores},
                                  {"--shell", options.shell_takes_back}}) {
    if (set)
      argv.emplace_back(flag);
  }
  // BANNERPEEK_UNDER_TEST picks another binary, the installed one say.
  const char* under_test = std::getenv("BANNERPEEK_UNDER_TEST");
  argv.emplace_back("--");
  // bash -c takes the next argument as $0 and the rest as $1 onwards, so a wrapper starts the
  // program as "$0" and picks its operands by number. With two ports as operands, "$2" is the
  // second one.
  if (!options.wrapper.empty())
    argv.insert(argv.end(), {"/bin/bash", "-c", options.wrapper});
  argv.emplace_back(under_test != nullptr ? under_test : BANNERPEEK);
  argv.insert(argv.end(), options.operands.begin(), options.operands.end());
  return argv;
}

// Whatever a case is about, a run leaves nothing behind that it can find.
void expect_nothing_left(const run_options& options, const run_result& result,
                         bool overran) {
  // The expectations do not stop at the first failure, so one bad run can report several things
  // left behind.
  EXPECT_FALSE(overran) << "the run hung, and was killed after a minute";
  if (!options.unfindable_left) {
    EXPECT_TRUE(result.processes_left.empty())
        << "left alive: " << testing::PrintToString(result.processes_left);
  }
  // Such a case is judged only on hanging and on processes left alive, not on scratch files,
  // orphans or the terminal.
  if (options.all_its_own_killed)
    return;
  EXPECT_TRUE(result.scratch_left.empty())
      << "left in /var/tmp: " << testing::PrintToString(result.scratch_left);
  // A driver killed with signal 9 can only leave its keeper to init.
  bool killed = options.interrupt.find("KILL") != std::string::npos;
  for (const std::string& more : options.more_interrupts)
    killed = killed || more.find("KILL") != std::string::npos;
  if (!killed && !options.caller_leaves && !options.unfindable_left) {
    EXPECT_EQ(result.orphans, 0) << "processes left for init to collect: "
                                 << testing::PrintToString(result.orphan_names);
  }
  // The state at the end is judged even where the description is shared; sharing excuses only the
  // time in between, since O_NONBLOCK set by a command then shows on the caller's side too.
  EXPECT_FALSE(result.terminal_nonblocking) << "terminal left non-blocking";
  if (!options.shares_description) {
    EXPECT_FALSE(result.terminal_nonblocking_meanwhile)
        << "the caller's terminal was non-blocking while the run ran";
  }
  // Even the real reset's defaults give way to the modes the run found.
  if (!options.terminal_shared && !options.modes_judged_by_case) {
    EXPECT_TRUE(result.terminal_modes_kept) << "terminal modes changed";
  }
}

}  // namespace

// The program's own exit status or signal comes through the report, and a failing one is an
// ordinary result. The wait status is the sandbox's: anything but a clean exit there throws, as
// nothing in the report could be relied on.
run_result run_bannerpeek(const run_options& options) {
  SCOPED_TRACE(describe(options));
  const run_paths at = make_run_folders(options);

  run_result result;
  const int status =
      spawn_and_wait({sandbox_command(options, at), build_env(options, at)},
                     options, at, result.out);
  result.err = test_files::read_file(at.root / "err");
  // Replaces what spawn_and_wait left in out, which is empty for a terminal.
  if (options.stdout_to == output::terminal)
    result.out = test_files::read_file(at.root / "transcript");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("sandbox failed: " + result.err);

  bool overran = false;
  read_report(test_files::read_file(at.root / "report"), result, overran);
  result.scratch_left = names_in(at.vartmp);
  result.work_files = names_in(at.work);
  // One record for each file in the log folder, under its file name.
  for (const auto& entry : fs::directory_iterator(at.log))
    result.records[entry.path().filename()] =
        test_files::read_file(entry.path());
  expect_nothing_left(options, result, overran);
  return result;
}

// Binds a port without listening, so that calls to it are refused while no other process can take
// it. Port 0 in addr has the kernel choose one, and getsockname then writes the choice into addr,
// for port_ and for the connect below.
closed_port::closed_port(bool unanswered) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    fail("cannot bind a loopback port");
  port_ = ntohs(addr.sin_port);
  if (!unanswered)
    return;
  // A queue of one, filled: the kernel drops the calls that follow.
  waiting_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Listening must come before the call, which would be refused otherwise. The connect succeeds
  // though nothing accepts it, since the kernel completes the handshake by itself.
  if (::listen(fd_, 0) != 0 || waiting_ < 0 ||
      ::connect(waiting_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    fail("cannot fill the queue of a loopback port");
}

closed_port::~closed_port() {
  ::close(fd_);
  if (waiting_ >= 0)
    ::close(waiting_);
}

// Exactly one of closed_ and greeter_ is made, and port relies on that. A silent service is a
// greeter with an empty greeting that keeps the connection open; greets_and_closes with an empty
// greeting closes it without a word.
loopback_service::loopback_service(service kind, const std::string& greeting) {
  if (kind == service::refuses || kind == service::unanswered)
    closed_ = std::make_unique<closed_port>(kind == service::unanswered);
  else
    greeter_ =
        std::make_unique<greeter>(kind == service::silent ? "" : greeting,
                                  kind == service::greets_and_closes);
}

std::string loopback_service::port() const {
  return greeter_ ? greeter_->port() : closed_->port();
}

}  // namespace e2e
