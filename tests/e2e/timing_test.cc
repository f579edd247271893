// The run's fixed waits, measured at its events by stand-ins that note when
// they ran: telnet has three seconds before the lookup begins, and the
// report stands five seconds before reset begins. The lower bounds hold
// however loaded the machine is; the upper ones leave it most of a second
// to spare (a loaded machine takes a few milliseconds). A window of two
// seconds or four, or a pause of four or six, fails.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(fixed_waits, AreThreeSecondsForTelnetAndFiveBeforeReset) {
  e2e::greeter service("220 on time\r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  for (const char* command : {"telnet", "ps", "grep", "reset"})
    options.fakes[command] = "timed";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out.rfind("Checking via telnet: 220 on time\n\n", 0), 0U)
      << run.out;
  const std::string times = run.record("times");
  const std::optional<double> telnet = e2e::time_of(times, {"telnet", "start"});
  const std::optional<double> lookup = e2e::time_of(times, {"ps", "start"});
  const std::optional<double> report =
      e2e::time_of(times, {"grep", "end", "escape"});
  const std::optional<double> reset = e2e::time_of(times, {"reset", "start"});
  ASSERT_TRUE(telnet && lookup && report && reset) << times;
  // Telnet's stand-in notes its start once its own bash is up, a little
  // after the window began.
  EXPECT_GE(*lookup - *telnet, 2.9) << "the probe window";
  EXPECT_LT(*lookup - *telnet, 3.9) << "the probe window";
  EXPECT_GE(*reset - *report, 5.0) << "the pause";
  EXPECT_LT(*reset - *report, 5.9) << "the pause";
}

}  // namespace
