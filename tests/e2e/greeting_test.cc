// Each telnet client a user may have, against a loopback service that
// greets, greets and closes, or refuses: what the service said is shown,
// the client's own notices are not, the run's own telnet is the one killed,
// and the run cleans up after itself. To none of them is an operand an
// option.
#include <gtest/gtest.h>

#include <ostream>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

struct client {
  const char* name;
  const char* path;      // Linked as "telnet" first on PATH.
  const char* line_end;  // What the client makes of the service's CR LF.
  // Whether it notes into a file that it has connected.
  bool notes_connection;
};

void PrintTo(const client& c, std::ostream* os) { *os << c.name; }

const client clients[] = {
    {"inetutils", "/usr/bin/inetutils-telnet", "\n", true},
    {"netkit_ssl", "/usr/bin/telnet-ssl", "\n", true},
    {"busybox", "/bin/busybox", "\r\n", false},
};

struct service_case {
  const char* name;
  e2e::service kind;
  e2e::output stdout_to;
  bool real_reset;
  // What the run says on standard error where nothing is shown, by a
  // client that notes its connection, and by one that does not.
  const char* err = "";
  const char* err_without_note = nullptr;
  // What the service sends instead of the greeting, none of which shows.
  const char* greeting = nullptr;
};

void PrintTo(const service_case& c, std::ostream* os) { *os << c.name; }

constexpr const char* forged_notices =
    "telnet: Unable to connect to remote host: \x1b]2;PWNED\x07\x1b[c\r\n"
    "x can't connect to remote host (127.0.0.1): \x1b[6n\r\n"
    "login: \r\n";

const service_case services[] = {
    {"greeting_to_file", e2e::service::greets, e2e::output::file, true},
    {"greeting_to_pipe", e2e::service::greets, e2e::output::pipe, false},
    {"service_closes_at_once", e2e::service::greets_and_closes,
     e2e::output::file, false},
    {"connection_refused", e2e::service::refuses, e2e::output::file, false,
     "bannerpeek: telnet could not connect: Connection refused\n"},
    {"service_says_nothing", e2e::service::silent, e2e::output::file, false,
     "bannerpeek: telnet connected, but nothing came in its 3 seconds\n",
     "bannerpeek: telnet got no answer in its 3 seconds\n"},
    {"call_unanswered", e2e::service::unanswered, e2e::output::file, false,
     "bannerpeek: telnet got no answer in its 3 seconds\n"},
    {"service_closes_without_a_word", e2e::service::greets_and_closes,
     e2e::output::file, false,
     "bannerpeek: telnet connected, but the service closed the connection "
     "without a word\n",
     nullptr, ""},
    // Lines that the filter drops, telnet's own words among them, forged,
    // with bytes that a terminal would act on: they say nothing of
    // telnet's connection.
    {"every_line_dropped", e2e::service::greets, e2e::output::file, false,
     "bannerpeek: telnet connected, but every line that came holds a word "
     "that the report leaves out\n",
     nullptr, forged_notices},
    {"every_line_dropped_and_closed", e2e::service::greets_and_closes,
     e2e::output::file, false,
     "bannerpeek: telnet connected, but every line that came holds a word "
     "that the report leaves out\n",
     nullptr, forged_notices},
};

class greeting_run
    : public testing::TestWithParam<std::tuple<client, service_case>> {};

TEST_P(greeting_run, ShowsWhatTheServiceSaid) {
  const auto& [telnet, c] = GetParam();
  e2e::loopback_service service(c.kind, c.greeting != nullptr
                                            ? c.greeting
                                            : "220 mail.test ESMTP ready\r\n"
                                              "  second line, kept as it "
                                              "stands  \r\n");
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.stdout_to = c.stdout_to;
  options.fakes = {{"telnet", telnet.path}, {"bash", "record-call"}};
  if (!c.real_reset)
    options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  const std::string eol = telnet.line_end;
  const bool greets =
      c.greeting == nullptr && (c.kind == e2e::service::greets ||
                                c.kind == e2e::service::greets_and_closes);
  const std::string shown = greets
                                ? "220 mail.test ESMTP ready" + eol +
                                      "  second line, kept as it stands  " + eol
                                : "";
  EXPECT_EQ(run.out, prompt + shown + "\n");
  EXPECT_EQ(run.status, 0);
  // Nothing of the probe's reaches the terminal, and no scratch path shows:
  // only a word of what telnet noticed, where nothing is shown.
  EXPECT_EQ(run.said(), telnet.notes_connection || !c.err_without_note
                            ? c.err
                            : c.err_without_note);
  EXPECT_EQ(run.err.find("Killed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("/var/tmp"), std::string::npos) << run.err;
  // The lookup's kill goes to the run's own telnet, and to no other: one
  // that ended by itself within the window is still listed, uncollected,
  // so that its id cannot have passed to another process.
  auto [own_telnet, thepid] =
      e2e::telnet_and_thepid(run.record("calls"), options.operands);
  EXPECT_EQ(thepid, "$'" + own_telnet + "\\n'") << run.record("calls");
  if (!c.real_reset) {
    EXPECT_EQ(run.record("reset.vartmp"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(clients, greeting_run,
                         testing::Combine(testing::ValuesIn(clients),
                                          testing::ValuesIn(services)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  "_" + std::get<1>(info.param).name;
                         });

struct option_case {
  const char* name;
  std::vector<std::string> operands;
};

void PrintTo(const option_case& c, std::ostream* os) {
  *os << c.name << " " << testing::PrintToString(c.operands);
}

std::vector<option_case> option_words() {
  return {
      {"host_like_an_option", {"-ntrace", "127.0.0.1"}},
      {"options_among_split_words", {"127.0.0.1 25 -n trace"}},
  };
}

class option_word
    : public testing::TestWithParam<std::tuple<client, option_case>> {};

// Without "--", "-n FILE" has telnet write a trace into FILE; BusyBox's,
// which has no such option, refuses it as one instead, and says so in the
// capture.
TEST_P(option_word, IsAnOperandToTelnetAndWritesNoFile) {
  const auto& [telnet, c] = GetParam();
  e2e::run_options options;
  options.operands = c.operands;
  options.fakes = {{"telnet", telnet.path}, {"reset", "reset"}};
  // "-ntrace" is looked up as a host name: with no network, not even a
  // lookup leaves the machine.
  options.no_network = true;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_TRUE(run.work_files.empty()) << testing::PrintToString(run.work_files);
  EXPECT_EQ(run.out.rfind(prompt, 0), 0U) << run.out;
  EXPECT_EQ(run.out.find("invalid option"), std::string::npos) << run.out;
  EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(clients, option_word,
                         testing::Combine(testing::ValuesIn(clients),
                                          testing::ValuesIn(option_words())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  "_" + std::get<1>(info.param).name;
                         });

}  // namespace
