// A run interrupted at any moment, by Ctrl-C, Ctrl-\ or any signal that
// would end it, ends what it is running at once, ends its telnet, removes
// its scratch files and resets the terminal, then ends by that signal.
// Killed with signal 9, alone or as a whole job, it leaves nothing behind
// all the same, and the terminal as it was found. A reader of its output
// that goes away costs it nothing but the output.
//
// Each interruption comes at an event, not after a time: a stand-in fires
// the sandbox's trigger at the moment that matters.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

// Where in a run the interruption comes.
enum class moment {
  telnet_starts,  // telnet has just been started
  window,         // the greeting has arrived; the run waits out its window
  lookup,         // the lookup's ps runs, and takes 20 s
  report,         // the report's cat runs, and takes 20 s
  pause,          // the report is shown; the run pauses
  reset,          // reset has set its own modes, and takes 20 s
};

// BusyBox's telnet, switched to character mode (IAC WILL ECHO, IAC WILL
// SUPPRESS-GO-AHEAD), sets the terminal raw: no echo, no Ctrl-C. Killed, it
// leaves it so, until the run puts the terminal's modes back.
constexpr const char* raw_greeting =
    "\xff\xfb\x01\xff\xfb\x03"
    "220 raw\r\n";

// A run against SERVICE with stand-ins that fire the trigger at AT, and
// CLIENT as telnet when set.
e2e::run_options interrupted_run(const e2e::greeter& service,
                                 const std::string& interrupt, moment at,
                                 const char* client) {
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.interrupt = interrupt;
  options.fakes["reset"] = "reset";
  switch (at) {
    case moment::telnet_starts:
      options.env["FAKE_TRIGGER_ON"] = "";
      [[fallthrough]];
    case moment::window:
      options.fakes["telnet"] = "telnet-triggers";
      if (client != nullptr)
        options.telnet_client = client;
      return options;
    case moment::lookup:
      options.fakes["ps"] = "ps-triggers";
      break;
    case moment::report:
      options.fakes["cat"] = "cat-triggers";
      break;
    case moment::pause:
      options.fakes["grep"] = "grep-triggers";
      break;
    case moment::reset:
      options.fakes["reset"] = "reset-interrupted";
      break;
  }
  if (client != nullptr)
    options.fakes["telnet"] = client;
  return options;
}

// An interrupted run ends within about this long of the interruption:
// much less than a stand-in's 20 seconds, or than the run's own waits.
constexpr double at_once_seconds = 2;

struct interruption_case {
  const char* name;
  std::string interrupt;
  moment at;
  int signal;
  const char* client = nullptr;  // A client other than the default.
  const char* greeting = "220 interrupt me\n";
  // Whether reset runs: not for a run that is not in the foreground.
  bool resets = true;
  // The sandbox's --hold, for an interruption "@held".
  std::string hold{};
  // Interruptions after the first, in their order. With them, reset takes
  // 20 s: a second interruption that comes before it begins, or as it has
  // begun, ends it at once.
  std::vector<std::string> more = {};
};

void PrintTo(const interruption_case& c, std::ostream* os) {
  *os << c.name << " (" << c.interrupt << ")";
}

class interrupted : public testing::TestWithParam<interruption_case> {};

TEST_P(interrupted, EndsAtOnceCleansUpResetsAndEndsBySignal) {
  const interruption_case& c = GetParam();
  e2e::greeter service(c.greeting);
  e2e::run_options options =
      interrupted_run(service, c.interrupt, c.at, c.client);
  options.hold = c.hold;
  options.more_interrupts = c.more;
  if (!c.more.empty())
    options.fakes["reset"] = "reset-interrupted";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.held, !c.hold.empty()) << "the hold never came";
  EXPECT_EQ(run.signal, c.signal);
  EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0U) << run.out;
  EXPECT_LT(run.seconds_after_interrupt, at_once_seconds);
  EXPECT_EQ(run.err.find("bannerpeek:"), std::string::npos) << run.err;
  if (c.at == moment::reset || !c.more.empty())
    return;
  if (c.resets) {
    EXPECT_EQ(run.record("reset.vartmp"), "") << "reset ran before clean-up";
    EXPECT_EQ(run.record("reset.telnet"), "") << "telnet alive during reset";
    EXPECT_EQ(run.record("reset.env"),
              "HOST unset\nPORT unset\nTHEPID unset\n");
  } else {
    EXPECT_FALSE(run.records.contains("reset.env")) << "reset ran";
  }
}

INSTANTIATE_TEST_SUITE_P(
    moments, interrupted,
    testing::Values(
        interruption_case{"term_as_telnet_starts", "TERM@trigger",
                          moment::telnet_starts, SIGTERM},
        interruption_case{"ctrl_c_in_window", "ctrl-c@trigger", moment::window,
                          SIGINT},
        interruption_case{"term_in_window", "TERM@trigger", moment::window,
                          SIGTERM},
        interruption_case{"hup_in_window", "HUP@trigger", moment::window,
                          SIGHUP},
        interruption_case{"ctrl_backslash_in_window", "ctrl-\\@trigger",
                          moment::window, SIGQUIT},
        interruption_case{"usr1_in_window", "USR1@trigger", moment::window,
                          SIGUSR1},
        interruption_case{"vtalrm_in_window", "VTALRM@trigger", moment::window,
                          SIGVTALRM},
        interruption_case{"rtmin_in_window", "RTMIN@trigger", moment::window,
                          SIGRTMIN},
        // The worker held as it forks telnet: a signal then, once telnet
        // runs, ends the run by that signal, and does not pass for a
        // telnet that could not be started.
        interruption_case{.name = "term_as_telnet_is_forked",
                          .interrupt = "TERM@held",
                          .at = moment::window,
                          .signal = SIGTERM,
                          .hold = "worker@clone:1"},
        interruption_case{"term_while_lookup_runs", "TERM@trigger",
                          moment::lookup, SIGTERM},
        // The worker held just as the lookup has started: the signal cuts
        // the lookup short, as it cuts short any line that began before
        // it; only the clean-up runs to its end.
        interruption_case{.name = "term_as_lookup_has_started",
                          .interrupt = "TERM@held",
                          .at = moment::lookup,
                          .signal = SIGTERM,
                          .hold = "worker@spawned:2"},
        // The same as the filter has started, which stands there.
        interruption_case{.name = "term_as_filter_has_started",
                          .interrupt = "TERM@held",
                          .at = moment::report,
                          .signal = SIGTERM,
                          .hold = "worker@spawned:4"},
        interruption_case{"ctrl_c_in_report", "ctrl-c@trigger", moment::report,
                          SIGINT},
        interruption_case{"term_in_report", "TERM@trigger", moment::report,
                          SIGTERM},
        interruption_case{"hup_in_report", "HUP@trigger", moment::report,
                          SIGHUP},
        interruption_case{"usr2_in_report", "USR2@trigger", moment::report,
                          SIGUSR2},
        interruption_case{"xcpu_in_report", "XCPU@trigger", moment::report,
                          SIGXCPU},
        interruption_case{"ctrl_c_in_pause", "ctrl-c@trigger", moment::pause,
                          SIGINT},
        interruption_case{"term_in_pause", "TERM@trigger", moment::pause,
                          SIGTERM},
        interruption_case{"hup_in_pause", "HUP@trigger", moment::pause, SIGHUP},
        interruption_case{"alrm_in_pause", "ALRM@trigger", moment::pause,
                          SIGALRM},
        interruption_case{"ctrl_c_in_pause_after_busybox", "ctrl-c@trigger",
                          moment::pause, SIGINT, "/bin/busybox", raw_greeting},
        // reset has set modes of its own; the run puts the user's back.
        interruption_case{"ctrl_c_during_reset", "ctrl-c@trigger",
                          moment::reset, SIGINT},
        // Ctrl-Z, then "kill %1" or "kill -HUP %1": the shell has taken the
        // terminal back, so the run leaves it alone and runs no reset.
        interruption_case{"suspended_then_terminated",
                          "suspend-then-TERM@trigger", moment::window, SIGTERM,
                          nullptr, "220 interrupt me\n", false},
        interruption_case{"suspended_then_hung_up", "suspend-then-HUP@trigger",
                          moment::window, SIGHUP, nullptr, "220 interrupt me\n",
                          false},
        // dash takes the terminal back in whatever modes it finds: the run
        // has put back those that it found, telnet's gone, as the job
        // stopped; then "kill -9 %1".
        interruption_case{"suspended_under_dash_then_killed",
                          "suspend-as-dash-then-KILL@trigger", moment::window,
                          SIGKILL, nullptr, "220 interrupt me\n", false},
        // A second interruption, once the driver has taken the first, at
        // each step of the run: the clean-up ends at once, and the run by
        // the first signal, with no word.
        interruption_case{.name = "pair_in_window",
                          .interrupt = "TERM@trigger",
                          .at = moment::window,
                          .signal = SIGTERM,
                          .more = {"HUP@driver-idle"}},
        interruption_case{.name = "pair_in_lookup",
                          .interrupt = "TERM@trigger",
                          .at = moment::lookup,
                          .signal = SIGTERM,
                          .more = {"HUP@driver-idle"}},
        interruption_case{.name = "pair_in_report",
                          .interrupt = "TERM@trigger",
                          .at = moment::report,
                          .signal = SIGTERM,
                          .more = {"HUP@driver-idle"}},
        interruption_case{.name = "pair_in_pause",
                          .interrupt = "ctrl-c@trigger",
                          .at = moment::pause,
                          .signal = SIGINT,
                          .more = {"job:TERM@driver-idle"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while reset runs, with the keeper held as it hands the
// interruption on until the worker, which never learnt of it, has ended as
// an uninterrupted run does: the driver still ends by the signal that it
// took itself, not by the worker's status.
TEST(interrupted_during_reset, EndsByTheSignalThoughTheWorkerNeverGotIt) {
  e2e::greeter service("220 late word\n");
  e2e::run_options options =
      interrupted_run(service, "ctrl-c@trigger", moment::reset, nullptr);
  options.hold = "late:keeper@queue";
  options.more_interrupts = {"stopped:CONT@worker-gone"};

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.err, "");
}

struct kill_case {
  const char* name;
  std::string interrupt;
  moment at;
  int signal;  // What ended the program: 9, or none for a wrapper.
  // What init collects: the keeper, once the driver is gone; -1 for any.
  int orphans;
  const char* client = nullptr;  // A client other than the default.
  const char* telnet = nullptr;  // A stand-in telnet other than the default.
  const char* greeting = "220 kill me\n";
  std::string wrapper{};
  // A second interruption, right after the first.
  std::string then{};
  std::vector<std::string> ignored = {};  // Signals the caller ignores.
};

void PrintTo(const kill_case& c, std::ostream* os) {
  *os << c.name << " (" << c.interrupt;
  if (!c.then.empty())
    *os << " then " << c.then;
  if (c.telnet != nullptr)
    *os << ", telnet " << c.telnet;
  if (!c.wrapper.empty())
    *os << ", under a wrapper";
  *os << ")";
}

class killed : public testing::TestWithParam<kill_case> {};

// Under a wrapper the keeper races the caller for the terminal, and on a
// loaded machine it may lose now and then; a keeper that put the modes back
// only after collecting everything lost every time. Beside a second suite,
// the keeper lost twice in a row now and then. So a lost race is run
// again, twice at the most, and the case says how often it ran.
e2e::run_result run_racing_the_caller(const e2e::run_options& options) {
  e2e::run_result run;
  int tries = 0;
  do {
    run = e2e::run_bannerpeek(options);
    ++tries;
  } while (!(run.terminal_modes_kept_at_exit && run.terminal_modes_kept) &&
           tries < 3);
  if (tries > 1)
    std::cout << "the race for the terminal ran " << tries << " times\n";
  testing::Test::RecordProperty("tries", tries);
  return run;
}

// The harness fails a case that leaves a process or a scratch file behind,
// or the terminal changed, a second after the program has ended.
TEST_P(killed, LeavesNothingBehind) {
  const kill_case& c = GetParam();
  e2e::greeter service(c.greeting);
  e2e::run_options options =
      interrupted_run(service, c.interrupt, c.at, c.client);
  if (c.telnet != nullptr)
    options.fakes["telnet"] = c.telnet;
  options.wrapper = c.wrapper;
  options.shell_takes_back = !c.wrapper.empty();
  options.modes_judged_by_case = !c.wrapper.empty();
  options.ignored = c.ignored;
  if (!c.then.empty()) {
    options.more_interrupts = {c.then};
    options.all_its_own_killed = true;
  }

  e2e::run_result run = c.wrapper.empty() ? e2e::run_bannerpeek(options)
                                          : run_racing_the_caller(options);

  EXPECT_EQ(run.signal, c.signal);
  if (c.orphans >= 0) {
    EXPECT_EQ(run.orphans, c.orphans);
  }
  if (!c.wrapper.empty()) {
    EXPECT_TRUE(run.terminal_modes_kept_at_exit)
        << "the caller took the terminal back in telnet's modes";
    EXPECT_TRUE(run.terminal_modes_kept) << "terminal modes changed";
  }
  // A keeper killed alone: the driver ends what it left, cleans up, and
  // fails the run, saying why; a worker killed alone, the same, once the
  // keeper has cleaned up.
  if (c.signal == 0 && c.wrapper.empty()) {
    const std::string who = c.interrupt.substr(0, c.interrupt.find(':'));
    // At once: what the keeper left, a report's cat of 20 s included, is
    // ended.
    EXPECT_LT(run.seconds_after_interrupt, 2.5);
    EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0U) << run.out;
    EXPECT_EQ(run.out.back(), '\n') << "the line is left open";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "bannerpeek: " + who +
                           " killed by signal 9: the run is abandoned\n");
  }
}

constexpr const char* under_wrapper = "\"$0\" \"$@\"; true";

INSTANTIATE_TEST_SUITE_P(
    moments, killed,
    testing::Values(
        kill_case{.name = "driver_in_window",
                  .interrupt = "KILL@trigger",
                  .at = moment::window,
                  .signal = SIGKILL,
                  .orphans = 1},
        kill_case{.name = "driver_in_window_busybox_raw",
                  .interrupt = "KILL@trigger",
                  .at = moment::window,
                  .signal = SIGKILL,
                  .orphans = 1,
                  .client = "/bin/busybox",
                  .greeting = raw_greeting},
        // A child of telnet's writes the capture by its name until it is
        // killed: the files go only once everything is collected.
        kill_case{.name = "driver_in_window_capture_rewritten",
                  .interrupt = "KILL@trigger",
                  .at = moment::window,
                  .signal = SIGKILL,
                  .orphans = 1,
                  .telnet = "telnet-rewrites-capture"},
        // As the lookup starts: it may not yet have created its output.
        kill_case{.name = "driver_as_lookup_starts",
                  .interrupt = "KILL@trigger",
                  .at = moment::lookup,
                  .signal = SIGKILL,
                  .orphans = 1},
        kill_case{.name = "driver_in_report",
                  .interrupt = "KILL@trigger",
                  .at = moment::report,
                  .signal = SIGKILL,
                  .orphans = 1},
        kill_case{.name = "driver_in_reset",
                  .interrupt = "KILL@trigger",
                  .at = moment::reset,
                  .signal = SIGKILL,
                  .orphans = 1},
        // kill -9 %1, timeout -s KILL: the whole job at once.
        kill_case{.name = "job_in_window_busybox_raw",
                  .interrupt = "job:KILL@trigger",
                  .at = moment::window,
                  .signal = SIGKILL,
                  .orphans = 1,
                  .client = "/bin/busybox",
                  .greeting = raw_greeting},
        kill_case{.name = "job_in_report",
                  .interrupt = "job:KILL@trigger",
                  .at = moment::report,
                  .signal = SIGKILL,
                  .orphans = 1},
        // A wrapper that exits normally once the driver is killed, as
        // "timeout --foreground" or "bash -c 'bannerpeek ...; true'" do: the
        // caller takes the terminal back at once, and must find its modes.
        kill_case{.name = "driver_under_wrapper_busybox_raw",
                  .interrupt = "driver:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 1,
                  .client = "/bin/busybox",
                  .greeting = raw_greeting,
                  .wrapper = under_wrapper},
        // A telnet that sets its own modes over and over: it is killed
        // before the terminal is put back, or it sets them again after.
        kill_case{.name = "driver_under_wrapper_modes_set_over_and_over",
                  .interrupt = "driver:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 1,
                  .telnet = "telnet-sets-modes",
                  .wrapper = under_wrapper},
        // A telnet slow to die: the keeper puts the terminal back before it
        // waits for telnet's end, or the caller is there first.
        kill_case{.name = "driver_under_wrapper_telnet_slow_to_die",
                  .interrupt = "driver:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 1,
                  .telnet = "telnet-slow-to-die",
                  .wrapper = under_wrapper},
        // Telnet dies with the keeper; the run cannot go on.
        kill_case{.name = "worker_in_window",
                  .interrupt = "worker:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 0},
        kill_case{.name = "worker_in_report",
                  .interrupt = "worker:KILL@trigger",
                  .at = moment::report,
                  .signal = 0,
                  .orphans = 0},
        kill_case{.name = "keeper_in_window",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 0},
        // The real client behind a wrapper is orphaned to the driver.
        kill_case{.name = "keeper_in_window_client_behind_a_wrapper",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 0,
                  .telnet = "telnet-wrapper"},
        // The driver collects its keeper by id even when its caller ignored
        // SIGCHLD, which would have the kernel collect it unasked.
        kill_case{.name = "keeper_in_window_chld_ignored",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::window,
                  .signal = 0,
                  .orphans = 0,
                  .ignored = {"CHLD"}},
        kill_case{.name = "keeper_in_report",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::report,
                  .signal = 0,
                  .orphans = 0},
        // The keeper's reset, half done, is killed with it: the driver puts
        // the modes back that it had set.
        kill_case{.name = "keeper_in_reset",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::reset,
                  .signal = 0,
                  .orphans = 0},
        // Then nothing is left to end telnet but telnet's own end.
        kill_case{.name = "keeper_then_driver",
                  .interrupt = "keeper:KILL@trigger",
                  .at = moment::window,
                  .signal = SIGKILL,
                  .orphans = -1,
                  .then = "driver:KILL@trigger"}),
    [](const auto& info) { return std::string(info.param.name); });

struct blocked_case {
  const char* name;
  std::string interrupt;
  int signal;
};

void PrintTo(const blocked_case& c, std::ostream* os) {
  *os << c.name << " (" << c.interrupt << ")";
}

class blocked_prompt : public testing::TestWithParam<blocked_case> {};

// Standard output is a pipe that nobody reads yet: the prompt's write
// waits, with the scratch files made, for as long as the reader takes.
TEST_P(blocked_prompt, LeavesNothingWhenTheRunEnds) {
  e2e::greeter service("220 unread\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.stdout_to = e2e::output::pipe_full;
  options.interrupt = GetParam().interrupt;
  options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, GetParam().signal);
  EXPECT_LT(run.seconds_after_interrupt, at_once_seconds)
      << "a write that blocks gave way to no signal";
}

INSTANTIATE_TEST_SUITE_P(
    ends, blocked_prompt,
    testing::Values(blocked_case{"killed", "KILL@write-blocked", SIGKILL},
                    blocked_case{"terminated", "TERM@write-blocked", SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver alone stopped, as a debugger or "kill -STOP" may, and never
// continued, where no shell of its session is its parent (setsid -w): the
// run goes on without it, and once its work has ended, the kernel hangs up
// the job's group, orphaned now, with the driver stopped in it, and
// continues it. That hangup is no interruption: the run ends with its
// work's status, its report whole.
TEST(driver_stopped, EndsWithItsWorksStatus) {
  e2e::greeter service("220 stopped driver\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.wrapper = "exec setsid -w \"$0\" \"$@\"";
  options.fakes = {{"telnet", "telnet-triggers"}, {"reset", "reset"}};
  options.interrupt = "driver:STOP@trigger";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Checking via telnet: 220 stopped driver\n\n");
}

// The driver killed as the worker is about to start reset (held at its
// fork for it: telnet's, the lookup's, the kill's, the filter's, reset's):
// the keeper kills the worker, and nothing more of the run starts. The
// worker stays held until it has ended, or the grace is over: let go as
// soon as the driver had ended, it could fork reset before the keeper's
// signal came.
TEST(driver_gone, NothingMoreOfTheRunStarts) {
  e2e::greeter service("220 last words\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.hold = "worker@clone:5";
  options.interrupt = "driver:KILL@held";
  options.more_interrupts = {"stopped:CONT@worker-gone"};

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_FALSE(run.records.contains("reset.env")) << "reset ran";
}

// The whole job killed the moment the scratch files exist: the keeper,
// which made them, is out of the job already, so it survives the signal
// and removes them.
TEST(job_killed, AsTheFilesAreMadeMissesTheKeeper) {
  e2e::greeter service("220 early\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.interrupt = "job:KILL@filled";

  // The harness fails the case if a scratch file is left.
  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGKILL);
}

struct clean_up_case {
  const char* name;
  std::vector<std::string> interrupts;
  // How long after the first interruption the run ends, at least and less
  // than.
  double at_least, within;
  std::string err{};
};

void PrintTo(const clean_up_case& c, std::ostream* os) { *os << c.name; }

class clean_up : public testing::TestWithParam<clean_up_case> {};

// The run interrupted while telnet waits out its window, whose clean-up
// then meets a reset that takes 20 s (or an interruption that does not get
// through): no wait of an interrupted run is unbounded, and a further
// interruption ends the clean-up at once. The run ends by the first signal.
TEST_P(clean_up, IsBoundedAndEndsByTheFirstSignal) {
  const clean_up_case& c = GetParam();
  e2e::greeter service("220 clean up\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["telnet"] = "telnet-triggers";
  options.fakes["reset"] = "reset-interrupted";
  options.interrupt = c.interrupts.front();
  options.more_interrupts = {c.interrupts.begin() + 1, c.interrupts.end()};

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_GE(run.seconds_after_interrupt, c.at_least);
  EXPECT_LT(run.seconds_after_interrupt, c.within);
  EXPECT_EQ(run.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    waits, clean_up,
    testing::Values(
        // Reset has set its modes (the second firing of the trigger).
        clean_up_case{"second_signal_during_a_slow_reset",
                      {"TERM@trigger", "TERM@trigger:2"},
                      0,
                      2},
        clean_up_case{"slow_reset_is_cut_short", {"TERM@trigger"}, 2.9, 5},
        // Two, in telnet's window, the second before the clean-up's reset
        // has begun: it is cut short all the same, and the keeper, stopped
        // meanwhile, answers in time. The first, though the higher number,
        // is the one that the run ends by.
        clean_up_case{"two_signals_before_the_clean_up",
                      {"keeper:STOP@trigger", "driver:TERM@trigger",
                       "driver:INT@keeper-pending", "keeper:CONT@driver-idle"},
                      0,
                      2},
        // The signal reaches the driver, but not the stopped keeper.
        clean_up_case{"keeper_stopped",
                      {"keeper:STOP@trigger", "driver:TERM@trigger"},
                      4.9,
                      7,
                      "bannerpeek: keeper did not end in time: the run is "
                      "abandoned\n"},
        // A second signal, of a lower number, once the first waits at the
        // stopped keeper: the driver gives it a second from then, not the
        // first's five, and the run still ends by the first.
        clean_up_case{"keeper_stopped_then_a_second_signal",
                      {"keeper:STOP@trigger", "driver:TERM@trigger",
                       "driver:INT@keeper-pending"},
                      0.9,
                      3,
                      "bannerpeek: keeper did not end in time: the run is "
                      "abandoned\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The driver killed while reset runs, which leaves a process that sets the
// terminal's modes just after the keeper has first put them back, before it
// ends that process: the keeper puts them back once more, once all of the
// run has ended. (The keeper is held at that moment, its first kill once it
// has collected the worker; the setter is let go there, and the keeper once
// the modes have changed.)
TEST(driver_gone, TheTerminalIsPutBackOnceAllHasEnded) {
  e2e::greeter service("220 set late\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset-leaves-a-setter"}};
  options.hold = "late:keeper@killing";
  options.interrupt = "driver:KILL@trigger";
  options.more_interrupts = {"stopped:CONT@held", "stopped:CONT@modes-changed"};

  // The harness fails the case if the terminal's modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.record("setter.env"), "set\n") << "the modes were never set";
  EXPECT_EQ(run.signal, SIGKILL);
}

// The driver killed while telnet holds the terminal in its own modes:
// telnet is killed before the keeper first puts them back, not only when
// its parent, the worker, has ended, so that a caller that takes the
// terminal back then finds them as they were. (The worker is held as it
// ends, and telnet lives on unless the keeper killed it; a telnet that
// finds the modes put back sets its own again and fires the trigger once
// more, and the keeper is then killed: it cannot put them back again.)
TEST(driver_gone, TelnetSetsTheModesNoMoreOnceTheyArePutBack) {
  e2e::greeter service("220 modes\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes = {{"telnet", "telnet-sets-modes-again"}};
  options.hold = "late:worker@exit";
  options.interrupt = "driver:KILL@trigger";
  options.more_interrupts = {"keeper:KILL@trigger:2"};

  // The harness fails the case if the terminal's modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.signal, SIGKILL);
}

// A process of the run killed while another is held at one of its events:
// the rest of the run cleans up in its place, and the run says what
// happened and ends as the manual says. The harness fails a case that
// leaves a scratch file, or the terminal's modes changed.
struct held_kill_case {
  const char* name;
  std::map<std::string, std::string> fakes;
  std::string hold;
  std::vector<std::string> interrupts;
  int signal;  // That the run ends by, or 0.
  int status;  // As a shell gives it.
  std::string err;
  std::string out{};  // What the run wrote, where the case looks at it.
  std::string reset_ran{};
};

void PrintTo(const held_kill_case& c, std::ostream* os) { *os << c.name; }

class killed_while_held : public testing::TestWithParam<held_kill_case> {};

TEST_P(killed_while_held, LeavesNothingAndSaysWhy) {
  const held_kill_case& c = GetParam();
  e2e::greeter service("220 held\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes = c.fakes;
  options.hold = c.hold;
  options.interrupt = c.interrupts.front();
  options.more_interrupts = {c.interrupts.begin() + 1, c.interrupts.end()};

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.signal, c.signal);
  if (c.signal == 0) {
    EXPECT_EQ(run.status, c.status);
  }
  EXPECT_EQ(run.err, c.err);
  if (!c.out.empty()) {
    EXPECT_EQ(run.out, c.out);
  }
  if (!c.reset_ran.empty()) {
    EXPECT_EQ(run.record("reset.env"), c.reset_ran);
  }
}

INSTANTIATE_TEST_SUITE_P(
    held, killed_while_held,
    testing::Values(
        // The keeper killed while an interrupted run waits for it (the
        // worker held as it forks telnet, the files made): the driver
        // cleans up in its place, and still ends by the interrupting
        // signal.
        held_kill_case{
            "keeper_when_interrupted",
            {{"reset", "reset"}},
            "worker@clone:1",
            {"TERM@held", "keeper:KILL@held"},
            SIGTERM,
            128 + SIGTERM,
            "bannerpeek: keeper killed by signal 9: the run is abandoned\n",
            "Checking via telnet: \n"},
        // The worker killed while a child of telnet's writes the capture
        // by its name, and the keeper held as it begins to end what the
        // worker left: the files go only once that child is ended, which
        // would make them anew.
        held_kill_case{
            "worker_while_telnets_child_rewrites_the_capture",
            {{"telnet", "telnet-rewrites-capture"}, {"reset", "reset"}},
            "late:keeper@killing",
            {"worker:KILL@trigger"},
            0,
            1,
            "bannerpeek: worker killed by signal 9: the run is abandoned\n"},
        // The keeper and the driver both killed once the keeper has
        // collected the worker: nothing of the run is left to set the
        // terminal, so the worker has put back the modes that reset set
        // before it ended.
        held_kill_case{"keeper_and_driver_after_the_worker",
                       {{"reset", "reset-modes"}},
                       "keeper@reaped",
                       {"keeper:KILL@held", "driver:KILL@held"},
                       SIGKILL,
                       128 + SIGKILL,
                       "",
                       "",
                       "ran\n"},
        // The job killed as the files appear, the driver held as its fork
        // of the keeper returns, before it moves the keeper out of the
        // job's group: the keeper has moved itself, lives on, and removes
        // the files.
        held_kill_case{"job_before_the_driver_moves_the_keeper",
                       {{"reset", "reset"}},
                       "driver@forked",
                       {"job:KILL@filled"},
                       SIGKILL,
                       128 + SIGKILL,
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct keeper_moment {
  const char* name;
  std::string hold{};
  // Whether the worker had ended, its report whole, when the keeper died.
  bool report_whole;
  // Whether the driver had the keeper's word by then.
  bool word_given;
};

void PrintTo(const keeper_moment& m, std::ostream* os) { *os << m.name; }

class keeper_killed : public testing::TestWithParam<keeper_moment> {};

// The keeper killed at the moments of its own that name its phases (those
// of the run's are rows of the table of kills): the run leaves nothing (the
// harness sees to that), the terminal as it was, modes that reset set
// included, says why, and fails, unless the driver had the keeper's word.
TEST_P(keeper_killed, AtEachOfItsMomentsLeavesTheRunWhole) {
  const keeper_moment& m = GetParam();
  e2e::greeter service("220 whole\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset-modes";
  options.hold = m.hold;
  options.interrupt = "keeper:KILL@held";

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held) << "the hold never came";
  EXPECT_EQ(run.orphans, 0) << "the driver collects all that its keeper left";
  EXPECT_EQ(run.out,
            m.report_whole ? "Checking via telnet: 220 whole\n\n" : "");
  EXPECT_EQ(run.status, m.word_given ? 0 : 1);
  EXPECT_EQ(
      run.err,
      m.word_given
          ? ""
          : "bannerpeek: keeper killed by signal 9: the run is abandoned\n");
}

INSTANTIATE_TEST_SUITE_P(
    moments, keeper_killed,
    testing::Values(
        // The files made, the worker not yet forked.
        keeper_moment{"as_it_forks_the_worker", "keeper@clone", false, false},
        // The worker collected, what it left still to end.
        keeper_moment{"once_the_worker_has_ended", "keeper@reaped", true,
                      false},
        keeper_moment{"once_it_has_given_its_word", "keeper@sent:1", true,
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-\ is a way to stop, not a crash: with core images allowed, the run
// still ends by SIGQUIT without writing one.
TEST(ctrl_backslash, EndsTheRunWithoutACoreImage) {
  e2e::greeter service("220 quit\n");
  e2e::run_options options =
      interrupted_run(service, "ctrl-\\@trigger", moment::window, nullptr);
  options.cores = true;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, SIGQUIT);
  EXPECT_FALSE(run.core_dumped);
  EXPECT_TRUE(run.work_files.empty()) << testing::PrintToString(run.work_files);
}

TEST(output_reader_gone, RunStillCleansUpAndResetsQuietly) {
  e2e::greeter service("220 nobody reads this\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.stdout_to = e2e::output::pipe_reader_gone;
  options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.record("reset.vartmp"), "");
}

}  // namespace
