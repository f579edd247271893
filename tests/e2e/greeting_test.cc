// Real telnet against a loopback service: what the service said is shown,
// telnet's own notices are not, and the run cleans up after itself.
#include <gtest/gtest.h>

#include <memory>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";
constexpr const char* greeting =
    "220 mail.test ESMTP ready\n"
    "  second line, kept as it stands  \n";

enum class service { greets, greets_and_closes, refuses };

struct greeting_case {
  const char* name;
  service kind;
  bool stdout_is_pipe;
  bool real_reset;
  std::string shown;
  bool telnet_to_kill;  // Or has it ended by itself within the window?
};

class greeting_run : public testing::TestWithParam<greeting_case> {};

TEST_P(greeting_run, ShowsWhatTheServiceSaid) {
  const greeting_case& c = GetParam();
  std::unique_ptr<e2e::greeter> greeter;
  std::unique_ptr<e2e::closed_port> closed;
  std::string port;
  if (c.kind == service::refuses) {
    closed = std::make_unique<e2e::closed_port>();
    port = closed->port();
  } else {
    greeter = std::make_unique<e2e::greeter>(
        greeting, c.kind == service::greets_and_closes);
    port = greeter->port();
  }
  e2e::run_options options;
  options.operands = {"127.0.0.1", port};
  options.stdout_is_pipe = c.stdout_is_pipe;
  if (!c.real_reset) options.fakes["reset"] = "reset";
  options.fakes["bash"] = "record-call";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out, prompt + c.shown + "\n");
  EXPECT_EQ(run.status, 0);
  // Nothing of the probe's reaches the terminal, and no scratch path shows.
  EXPECT_EQ(run.err.find("Killed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("/var/tmp"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("bannerpeek:"), std::string::npos) << run.err;
  EXPECT_EQ(run.records["calls"].find("kill -9") != std::string::npos,
            c.telnet_to_kill)
      << run.records["calls"];
  if (!c.real_reset) {
    EXPECT_EQ(run.records["reset.vartmp"], "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    services, greeting_run,
    testing::Values(
        greeting_case{"greeting_to_file", service::greets, false, true,
                      greeting, true},
        greeting_case{"greeting_to_pipe", service::greets, true, true,
                      greeting, true},
        greeting_case{"service_closes_at_once", service::greets_and_closes,
                      false, false, greeting, false},
        greeting_case{"connection_refused", service::refuses, false, false,
                      "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
