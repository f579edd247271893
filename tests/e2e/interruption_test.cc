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
      if (client)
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
  if (client)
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
};

void PrintTo(const interruption_case& c, std::ostream* os) {
  *os << c.name << " (" << c.interrupt << ")";
}

class interrupted : public testing::TestWithParam<interruption_case> {};

TEST_P(interrupted, EndsAtOnceCleansUpResetsAndEndsBySignal) {
  const interruption_case& c = GetParam();
  e2e::greeter service(c.greeting);
  const e2e::run_options options =
      interrupted_run(service, c.interrupt, c.at, c.client);

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.signal, c.signal);
  EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0u) << run.out;
  EXPECT_LT(run.seconds_after_interrupt, at_once_seconds);
  EXPECT_EQ(run.err.find("bannerpeek:"), std::string::npos) << run.err;
  if (c.at == moment::reset)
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
        interruption_case{"term_while_lookup_runs", "TERM@trigger",
                          moment::lookup, SIGTERM},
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
                          false}),
    [](const auto& info) { return std::string(info.param.name); });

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
  std::string wrapper = "";
  // A second interruption, right after the first.
  std::string then = "";
  std::vector<std::string> ignored = {};  // Signals the caller ignores.
};

void PrintTo(const kill_case& c, std::ostream* os) {
  *os << c.name << " (" << c.interrupt;
  if (!c.then.empty())
    *os << " then " << c.then;
  if (c.telnet)
    *os << ", telnet " << c.telnet;
  if (!c.wrapper.empty())
    *os << ", under a wrapper";
  *os << ")";
}

class killed : public testing::TestWithParam<kill_case> {};

// Under a wrapper the keeper races the caller for the terminal, and on a
// loaded machine it may lose now and then; a keeper that put the modes back
// only after collecting everything lost every time. So a lost race is run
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
  if (c.telnet)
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
  // fails the run, saying why.
  if (c.signal == 0 && c.wrapper.empty()) {
    EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0u) << run.out;
    EXPECT_EQ(run.out.back(), '\n') << "the line is left open";
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "bannerpeek: keeper killed by signal 9: the run is abandoned\n");
  }
}

const std::string under_wrapper = "\"$0\" \"$@\"; true";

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

// A driver that asks for reset and dies before its keeper has read the
// request: the keeper finds the link hung up and carries out nothing of what
// the dead driver asked for last. The keeper is held once it has answered
// for the report, so that the request waits unread until the driver is
// gone. Beside it, a driver killed at that hold, before it asks: the two
// runs start as many processes, not one for reset more.
TEST(driver_gone, ItsLastRequestIsNotCarriedOut) {
  e2e::greeter service("220 last words\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.hold = "keeper@sent:5";  // Telnet, lookup, kill, end, report.
  e2e::run_options before_asking = options;
  options.interrupt = "driver:KILL@asked";
  before_asking.interrupt = "driver:KILL@held";

  e2e::run_result control;
  std::thread beside([&] { control = e2e::run_bannerpeek(before_asking); });
  e2e::run_result run = e2e::run_bannerpeek(options);
  beside.join();

  ASSERT_TRUE(run.held && control.held);
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_FALSE(run.records.contains("reset.env")) << "reset ran";
  ASSERT_GT(control.processes, 0);
  EXPECT_EQ(run.processes, control.processes) << "reset was started";
}

// A signal that comes while the keeper starts telnet, the keeper held at
// its fork meanwhile: the run ends by that signal, as everywhere else, and
// does not pass for one whose telnet could not be started.
TEST(telnet_starting, SignalEndsTheRunByThatSignal) {
  e2e::greeter service("220 starting\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.hold = "keeper@clone";
  options.interrupt = "TERM@held";

  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held);
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.err, "");
  EXPECT_LT(run.seconds_after_interrupt, at_once_seconds);
}

// The whole job killed the moment the scratch files exist, while the keeper
// has yet to make its first call (held there): the driver has already put
// it out of the job, so it survives the signal and removes the files.
TEST(job_killed, AsTheFilesAreMadeMissesTheKeeper) {
  e2e::greeter service("220 early\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";
  options.hold = "keeper@1";
  options.interrupt = "job:KILL@filled";

  // The harness fails the case if a scratch file is left.
  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held);
  EXPECT_EQ(run.signal, SIGKILL);
}

class keeper_killed : public testing::TestWithParam<int> {};

// The keeper killed at the entry of its Nth system call, whatever it does
// then: the run leaves nothing (the harness sees to that), says why, and
// fails. Where the keeper makes fewer calls, the run ends as any other.
TEST_P(keeper_killed, AtAnyCallLeavesTheRunWhole) {
  e2e::greeter service("220 whole\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset-modes";
  options.hold = "keeper@" + std::to_string(GetParam());
  options.interrupt = "keeper:KILL@held";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.orphans, 0) << "the driver collects all that its keeper left";
  // Held and killed once the driver has let it go, or never held: the run
  // is whole and done.
  if (!run.held || run.status == 0) {
    EXPECT_EQ(run.out, "Checking via telnet: 220 whole\n\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "bannerpeek: keeper killed by signal 9: the run is abandoned\n");
  EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0u) << run.out;
  EXPECT_EQ(run.out.back(), '\n') << "the line is left open";
}

// From the keeper's first calls to its last, in steps that land in each of
// its phases: starting, telnet, the lookup, the report, reset.
INSTANTIATE_TEST_SUITE_P(calls, keeper_killed,
                         testing::Values(1, 2, 4, 6, 8, 11, 14, 18, 22, 27, 33,
                                         40, 48, 57, 67, 78, 90, 110));

// The keeper killed once it has answered for reset, before it is
// dismissed: it can no longer put back the modes that reset set, so the
// driver has done so itself. The answers: telnet started, the lookup, the
// kill, the end of it all, the report, reset.
TEST(keeper_killed_after_reset, LeavesTheModesAsFound) {
  e2e::greeter service("220 after reset\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset-modes";
  options.hold = "keeper@sent:6";
  options.interrupt = "keeper:KILL@held";

  // The harness fails the case if the terminal's modes changed.
  e2e::run_result run = e2e::run_bannerpeek(options);

  ASSERT_TRUE(run.held);
  EXPECT_EQ(run.out, "Checking via telnet: 220 after reset\n\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.records.contains("reset.env")) << "reset did not run";
}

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
