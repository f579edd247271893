// bench: what a check run costs beyond its fixed waits, bannerpeek beside
// the shell script a user would otherwise type.
//
//   bench [--runs N] [--load N] [--one-core] [--trace]
//
// For a one-line greeting and for a flood, it makes N runs of bannerpeek
// against a loopback greeting service, each under its own terminal in the
// tests' sandbox, interleaved run for run with N runs of bench/equivalent.sh,
// by turns which first.
// Beside each pair it times reset alone, whose second of its own is no cost
// of either, and each of the run's command lines alone: the lookup, the
// kill and the filter (over what a run keeps of the greeting, its first
// mebibyte at most), the work that no driver can avoid. The script keeps
// all of a flood.
//
// Overhead is wall time less the eight seconds of waits and less reset's own
// time. The table gives median, min and max of each measure; the ratio row
// is the median, pair by pair, of our overhead over the script's. Our CPU
// is that of every process of bannerpeek's own, each whole from its fork
// to its end; the script's, that of its bash, as whole.
//
// --load N runs N busy loops beside it all, and --one-core puts it all,
// the loops included, on one CPU: a machine that has other work to do.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/fixed_waits.h"
#include "common/scratch_files.h"
#include "common/visible_text.h"
#include "exec_args.h"
#include "failure.h"
#include "greeter_process.h"
#include "probe/capture_limits.h"
#include "probe/lookup_and_kill.h"
#include "process_events.h"
#include "report/show_banner.h"
#include "run_times.h"
#include "sandbox_report.h"
#include "task_exits.h"

namespace {

namespace fs = std::filesystem;

using bench::die;

pid_t spawn(std::vector<std::string> argv, const fs::path& in,
            const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args = test_support::pointers_to(argv);
  pid_t pid;
  errno = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (errno != 0)
    die("cannot run " + argv[0]);
  return pid;
}

struct sample {
  double wall_s = 0, cpu_ms = 0, peak_kib = 0, processes = 0;
  double own_cpu_ms = 0;     // Of the run's processes named bannerpeek.
  double telnet_cpu_ms = 0;  // Of its processes named telnet.
};

// What the bench learns of each process at its end: its name and parent,
// and its whole time on a CPU where it is the tool's.
struct process_ends {
  bench::task_exits exits;
  bench::run_times times;

  // Others' ends, a busy machine's.
  void forget() {
    exits.forget();
    times.forget();
  }
};

// The folders of one run at a time, and its sandbox; the ends of processes
// come from ENDS, which every workspace of the bench shares.
class workspace {
 public:
  explicit workspace(process_ends& ends) : ends_(ends) {
    std::string path = "/tmp/bannerpeek-bench.XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
      die("mkdtemp");
    root_ = path;
    fs::create_directory(root_ / "vartmp");
    fs::permissions(root_ / "vartmp", fs::perms::all | fs::perms::sticky_bit);
  }
  ~workspace() { fs::remove_all(root_); }
  workspace(const workspace&) = delete;
  workspace& operator=(const workspace&) = delete;
  const fs::path& root() const { return root_; }

  // One program under its own terminal in the sandbox.
  sample measure(const std::vector<std::string>& program) {
    return collect(start(program), program.back());
  }

  // The same in two steps: the program started, and then its figures once
  // it has ended, named by NAME where it fails.
  pid_t start(const std::vector<std::string>& program) const {
    std::vector<std::string> argv = {SANDBOX,          "--vartmp",
                                     root_ / "vartmp", "--report",
                                     root_ / "report", "--"};
    argv.insert(argv.end(), program.begin(), program.end());
    return spawn(argv, "/dev/null", root_ / "out", root_ / "err");
  }

  sample collect(pid_t sandbox, const std::string& name) {
    return figures(sandbox, name, ends_.exits.wait_for(sandbox));
  }

  // The figures of SANDBOX, which ended with STATUS.
  sample figures(pid_t sandbox, const std::string& name, int status) {
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die("sandbox failed for " + name);
    namespace word = sandbox_report;
    std::map<std::string, double, std::less<>> report;
    std::ifstream in(root_ / "report");
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string key;
      double value;
      // "left" and "decoy" lines name processes; the rest are figures.
      if (words >> key >> value && key != word::left && key != word::orphan &&
          key != word::decoy)
        report[key] = value;
    }
    for (std::string_view expected : word::every_report) {
      if (!report.contains(expected)) {
        errno = EINVAL;
        die("the sandbox's report has no " + std::string(expected));
      }
    }
    // Exit codes vary (kill finds nothing to kill); a signal never should.
    if (report.contains(word::signal)) {
      errno = 0;
      die(name + " was killed");
    }
    auto figure = [&report](std::string_view name) {
      return report.find(name)->second;
    };
    sample s{figure(word::wall_ns) / 1e9, figure(word::cpu_ns) / 1e6,
             figure(word::hwm), figure(word::processes)};
    for (const auto& e : ends_.exits.take_tree(sandbox)) {
      if (e.name == "bannerpeek")
        s.own_cpu_ms += ends_.times.take_ms(e.pid);
      else if (e.name == "telnet")
        s.telnet_cpu_ms += e.cpu_ms;
    }
    return s;
  }

 private:
  fs::path root_;
  process_ends& ends_;
};

struct spread {
  double median, min, max;
};

spread of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median =
      n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void row(const std::string& scenario, const std::string& subject,
         const std::string& measure, const std::string& unit,
         const std::vector<double>& values) {
  spread s = of(values);
  std::printf("%-9s %-11s %-14s %-6s %12.4f %12.4f %12.4f\n", scenario.c_str(),
              subject.c_str(), measure.c_str(), unit.c_str(), s.median, s.min,
              s.max);
}

// The CPU time that showing CAUGHT on a terminal takes, in pieces as a pipe
// hands them on: what a report costs there beyond a pipe or a file.
double escaping_ms(const std::string& caught) {
  timespec start{};
  timespec end{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  bannerpeek::visible_text visible(bannerpeek::visible_text::charset::utf8);
  size_t shown = 0;
  for (size_t at = 0; at < caught.size(); at += 65536)
    shown += visible.feed(std::string_view(caught).substr(at, 65536)).size();
  shown += visible.finish().size();
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
  if (shown < caught.size())
    die("the escaping lost bytes");
  return double(end.tv_sec - start.tv_sec) * 1e3 +
         double(end.tv_nsec - start.tv_nsec) / 1e6;
}

// The two programs that a pair compares, each checking the service at PORT.
struct subjects {
  explicit subjects(const std::string& port)
      : ours{BANNERPEEK, "127.0.0.1", port},
        script{"/bin/bash", SCRIPT, "127.0.0.1", port} {}
  std::vector<std::string> ours, script;
};

// Pair I: RUN of each subject's program, by turns which first, so that
// what one leaves the kernel to finish after its end (its processes' and
// files' last freeing) falls on each as often; {ours, script}.
template <typename Run>
auto by_turns(int i, const subjects& who, const Run& run) {
  using result = decltype(run(who.ours));
  if (i % 2 == 0) {
    result ours = run(who.ours);
    return std::pair<result, result>{std::move(ours), run(who.script)};
  }
  result script = run(who.script);
  return std::pair<result, result>{run(who.ours), std::move(script)};
}

// What a scenario offers: the service's greeting, and what a run catches of
// it.
struct offered {
  std::string greeting, caught;
};

void run_scenario(const std::string& name, const offered& offer, int runs,
                  process_ends& ends) {
  const std::string& greeting = offer.greeting;
  const std::string& caught = offer.caught;
  workspace ws(ends);
  test_support::greeter service(greeting);
  const fs::path capture = ws.root() / "vartmp" / "capture";
  std::ofstream(capture, std::ios::binary) << caught;
  fs::permissions(capture, fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read);
  const std::string in_vartmp = "/var/tmp/capture";

  const subjects who(service.port());
  std::map<std::string, std::vector<double>> m;
  for (int i = 0; i < runs; ++i) {
    const auto [ours, script] =
        by_turns(i, who, [&ws](const std::vector<std::string>& program) {
          return ws.measure(program);
        });
    sample reset = ws.measure({"/bin/bash", "-c", "exec reset"});
    sample lookup =
        ws.measure({"/bin/bash", "-f", "-c",
                    bannerpeek::lookup_command("/var/tmp/pid_file")});
    sample kill =
        ws.measure({"/bin/bash", "-f", "-c", bannerpeek::kill_command()});
    sample filter = ws.measure({"/bin/bash", "-f", "-c",
                                bannerpeek::banner_filter_command(in_vartmp)});
    const double waits =
        bannerpeek::probe_window_seconds + bannerpeek::pause_seconds;
    const double commands = lookup.wall_s + kill.wall_s + filter.wall_s;
    const double ours_over = ours.wall_s - waits - reset.wall_s;
    const double script_over = script.wall_s - waits - reset.wall_s;
    m["ours.wall"].push_back(ours.wall_s);
    m["ours.overhead"].push_back(ours_over * 1e3);
    m["ours.cpu"].push_back(ours.own_cpu_ms);
    m["ours.telnet"].push_back(ours.telnet_cpu_ms);
    m["script.telnet"].push_back(script.telnet_cpu_ms);
    m["ours.peak"].push_back(ours.peak_kib);
    m["ours.procs"].push_back(ours.processes);
    m["script.wall"].push_back(script.wall_s);
    m["script.overhead"].push_back(script_over * 1e3);
    m["script.cpu"].push_back(script.cpu_ms);
    m["script.peak"].push_back(script.peak_kib);
    m["script.procs"].push_back(script.processes);
    m["reset"].push_back(reset.wall_s * 1e3);
    m["lookup"].push_back(lookup.wall_s * 1e3);
    m["kill"].push_back(kill.wall_s * 1e3);
    m["filter"].push_back(filter.wall_s * 1e3);
    m["commands"].push_back(commands * 1e3);
    m["ratio"].push_back(ours_over / script_over);
    m["share"].push_back(ours_over / commands - 1);
    m["escape"].push_back(escaping_ms(caught));
    ends.forget();
  }
  for (const char* who : {"ours", "script"}) {
    const std::string subject =
        std::string(who) == "ours" ? "bannerpeek" : "script";
    const std::string k = who;
    row(name, subject, "wall", "s", m[k + ".wall"]);
    row(name, subject, "overhead", "ms", m[k + ".overhead"]);
    row(name, subject, k == "ours" ? "own_cpu" : "driver_cpu", "ms",
        m[k + ".cpu"]);
    row(name, subject, "telnet_cpu", "ms", m[k + ".telnet"]);
    row(name, subject, "driver_peak", "KiB", m[k + ".peak"]);
    row(name, subject, "processes", "count", m[k + ".procs"]);
  }
  row(name, "reset", "wall", "ms", m["reset"]);
  row(name, "lookup", "wall", "ms", m["lookup"]);
  row(name, "kill", "wall", "ms", m["kill"]);
  row(name, "filter", "wall", "ms", m["filter"]);
  row(name, "commands", "wall", "ms", m["commands"]);
  row(name, "escaping", "cpu", "ms", m["escape"]);
  row(name, "ratio", "ours/script", "1", m["ratio"]);
  row(name, "ratio", "beyond_cmds", "1", m["share"]);
}

double seconds_now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// BATCH runs of PROGRAM started at once, each in a workspace of WS: the
// time until the last has ended, and each one's own CPU time.
struct batch_result {
  double wall_s;
  std::vector<double> own_cpu_ms;
};

batch_result run_batch(std::deque<workspace>& ws,
                       const std::vector<std::string>& program,
                       process_ends& ends) {
  const double start = seconds_now();
  std::vector<pid_t> sandboxes;
  sandboxes.reserve(ws.size());
  for (const workspace& w : ws)
    sandboxes.push_back(w.start(program));
  std::vector<int> statuses;
  statuses.reserve(sandboxes.size());
  for (pid_t sandbox : sandboxes)
    statuses.push_back(ends.exits.wait_for(sandbox));
  // Before the figures are read, which takes the bench a while.
  batch_result result{seconds_now() - start, {}};
  for (size_t i = 0; i < ws.size(); ++i) {
    const sample s = ws[i].figures(sandboxes[i], program.back(), statuses[i]);
    result.own_cpu_ms.push_back(program[0] == BANNERPEEK ? s.own_cpu_ms
                                                         : s.cpu_ms);
  }
  return result;
}

// How many checks a batch starts together: more than a machine has cores.
constexpr int at_once = 32;

// BATCHES pairs of batches of checks started together, of bannerpeek and of
// the script by turns, against one greeting: how much longer than its
// waits and reset each batch takes to end.
void run_at_once(const std::string& greeting, int batches, process_ends& ends) {
  std::deque<workspace> ws;
  for (int i = 0; i < at_once; ++i)
    ws.emplace_back(ends);
  test_support::greeter service(greeting);
  const subjects who(service.port());
  const double waits =
      bannerpeek::probe_window_seconds + bannerpeek::pause_seconds;
  std::map<std::string, std::vector<double>> m;
  for (int i = 0; i < batches; ++i) {
    const double reset =
        ws[0].measure({"/bin/bash", "-c", "exec reset"}).wall_s;
    const auto [o, s] =
        by_turns(i, who, [&](const std::vector<std::string>& program) {
          return run_batch(ws, program, ends);
        });
    const double ours_over = o.wall_s - waits - reset;
    const double script_over = s.wall_s - waits - reset;
    m["ours.wall"].push_back(o.wall_s);
    m["ours.overhead"].push_back(ours_over * 1e3);
    m["script.wall"].push_back(s.wall_s);
    m["script.overhead"].push_back(script_over * 1e3);
    m["ratio"].push_back(ours_over / script_over);
    for (double ms : o.own_cpu_ms)
      m["ours.cpu"].push_back(ms);
    for (double ms : s.own_cpu_ms)
      m["script.cpu"].push_back(ms);
    ends.forget();
  }
  const std::string name = "at_once" + std::to_string(at_once);
  row(name, "bannerpeek", "wall", "s", m["ours.wall"]);
  row(name, "bannerpeek", "overhead", "ms", m["ours.overhead"]);
  row(name, "bannerpeek", "own_cpu", "ms", m["ours.cpu"]);
  row(name, "script", "wall", "s", m["script.wall"]);
  row(name, "script", "overhead", "ms", m["script.overhead"]);
  row(name, "script", "driver_cpu", "ms", m["script.cpu"]);
  row(name, "ratio", "ours/script", "1", m["ratio"]);
}

std::string flood_of(size_t bytes) {
  std::string flood;
  for (size_t n = 0; flood.size() < bytes; ++n)
    flood += "flood line " + std::to_string(n) + " of a greedy service\r\n";
  return flood;
}

// What a run catches of GREETING: telnet's notices, the greeting without its
// CRs, and no more than the capture keeps.
std::string as_caught(const std::string& greeting) {
  std::string caught =
      "Trying 127.0.0.1...\nConnected to 127.0.0.1.\n"
      "Escape character is '^]'.\n";
  for (char c : greeting)
    if (c != '\r')
      caught += c;
  return caught.substr(0, bannerpeek::capture_limit);
}

// TEXT as a count, or -1.
int count_of(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  return errno != 0 || end == text || *end != '\0' || n < 0 || n > 1'000'000
             ? -1
             : static_cast<int>(n);
}

[[noreturn]] void usage() {
  (void)std::fputs(
      "usage: bench [--runs N] [--load N] [--one-core] [--trace]\n",
      stderr);  // Nothing to do where it fails.
  std::exit(2);
}

// N processes that spin until the bench ends.
void start_busy_loops(int n) {
  for (int i = 0; i < n; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0)
      die("cannot fork a busy loop");
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;)
        asm volatile("" ::: "memory");  // Spins, and is not optimised away.
    }
  }
}

void keep_to_one_cpu() {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(0, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0)
    die("cannot keep to one CPU");
}

// Each of EVENTS from the program's start on, in milliseconds since then,
// each process by the name that it ended with, as NAMES has them.
void print_timeline(const std::vector<bench::process_event>& events,
                    std::map<pid_t, std::string> names) {
  using kind = bench::process_event::kind;
  std::uint64_t start = 0;
  for (const bench::process_event& e : events) {
    if (!names.contains(e.pid))
      names[e.pid] = e.name;  // As it could be read at its exec.
    if (start == 0 && e.what == kind::exec && names[e.pid] == "bannerpeek")
      start = e.ns;
    if (start == 0)
      continue;
    const double ms = static_cast<double>(e.ns - start) / 1e6;
    const char* name = names[e.pid].c_str();
    if (e.what == kind::fork)
      std::printf("%10.3f  fork  %7d %-12s -> %d\n", ms, e.pid, name, e.child);
    else if (e.what == kind::exec)
      std::printf("%10.3f  exec  %7d %s\n", ms, e.pid, name);
    else
      std::printf("%10.3f  end   %7d %-12s status %d\n", ms, e.pid, name,
                  e.status);
  }
}

// One check against GREETING, and each fork, exec and end of its processes:
// where the time beyond the waits goes, hand-off by hand-off.
void run_trace(const std::string& greeting, process_ends& ends) {
  bench::process_events events;
  workspace ws(ends);
  test_support::greeter service(greeting);
  const pid_t sandbox = ws.start({BANNERPEEK, "127.0.0.1", service.port()});
  // Taken as they come, so that a busy machine's cannot fill the socket.
  const int status = ends.exits.wait_for(sandbox, [&events] { events.take(); });
  events.take();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("sandbox failed for bannerpeek");
  std::map<pid_t, std::string> names;
  for (const auto& e : ends.exits.take_tree(sandbox))
    names[e.pid] = e.name;
  print_timeline(events.of_tree(sandbox), std::move(names));
}

struct bench_options {
  int runs = 10;
  int load = 0;
  bool one_core = false;
  bool trace = false;
};

bench_options options_of(int argc, char* argv[]) {
  bench_options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--one-core")
      o.one_core = true;
    else if (flag == "--trace")
      o.trace = true;
    else if ((flag == "--runs" || flag == "--load") && i + 1 < argc)
      (flag == "--runs" ? o.runs : o.load) = count_of(argv[++i]);
    else
      usage();
  }
  if (o.runs < 1 || o.load < 0)
    usage();
  return o;
}

}  // namespace

int run_bench(int argc, char* argv[]) {
  const bench_options o = options_of(argc, argv);
  bench::stop_on_signals();
  if (o.one_core)
    keep_to_one_cpu();
  start_busy_loops(o.load);
  // reset needs a terminal type; the kill timed alone, an id to kill that
  // no process of the sandbox has.
  if (::setenv("TERM", "xterm", 1) != 0 ||
      ::setenv("THEPID", "99999\n", 1) != 0)
    die("setenv");
  process_ends ends;
  const std::string greeting = "220 bench.test ESMTP ready\r\n";
  if (o.trace) {
    run_trace(greeting, ends);
    return 0;
  }
  std::printf("%-9s %-11s %-14s %-6s %12s %12s %12s\n", "scenario", "subject",
              "measure", "unit", "median", "min", "max");
  run_scenario("greeting", {greeting, as_caught(greeting)}, o.runs, ends);
  const std::string flood = flood_of(30 << 20);
  run_scenario("flood", {flood, as_caught(flood)}, o.runs, ends);
  run_at_once(greeting, std::max(1, (o.runs + 1) / 2), ends);
  return 0;
}

int main(int argc, char* argv[]) {
  try {
    return run_bench(argc, argv);
  } catch (const bench::failure& f) {
    (void)std::fprintf(stderr, "bench: %s\n", f.what());  // Nowhere else.
    if (bench::stop_signal != 0) {
      (void)std::signal(bench::stop_signal, SIG_DFL);  // To end by it.
      (void)std::raise(bench::stop_signal);
    }
    return 1;
  }
}
