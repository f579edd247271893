// Services that send a lot, send oddly, or send bytes that are not text in
// the user's locale: the run shows what the filter lets through of the
// first mebibyte, as telnet wrote it, and its own memory does not grow with
// the greeting.
#include <gtest/gtest.h>

#include <ostream>
#include <thread>

#include "harness.h"

namespace {

constexpr const char* prompt = "Checking via telnet: ";

std::string flood_of(size_t bytes) {
  std::string flood;
  for (size_t n = 0; flood.size() < bytes; ++n)
    flood += "flood line " + std::to_string(n) + " of a greedy service\n";
  return flood;
}

// A service that floods: at most 1 MiB of what telnet writes is kept, in
// /var/tmp and in the report, the first of it and as it came, and the run
// says that the rest was not; the driver's memory does not grow with it,
// and the capture's storage is freed by the pause's end.
TEST(hostile, FloodIsCappedAndDriverMemoryStaysFlat) {
  const std::string flood = flood_of(30 << 20);
  e2e::greeter flooding(flood);
  e2e::greeter polite("220 one line\n");
  e2e::run_options big;
  e2e::run_options small;
  big.operands = {"127.0.0.1", flooding.port()};
  small.operands = {"127.0.0.1", polite.port()};
  big.fakes["reset"] = "reset-looks-around";
  small.fakes["reset"] = "reset";
  big.fakes["cat"] = "cat-records-size";
  // A telnet that SIGXFSZ ended at the cap would leave a core image.
  big.cores = true;

  e2e::run_result small_run;
  std::thread beside([&] { small_run = e2e::run_bannerpeek(small); });
  e2e::run_result big_run = e2e::run_bannerpeek(big);
  beside.join();

  const size_t kept = size_t{1} << 20;
  EXPECT_EQ(big_run.record("cat.size"), std::to_string(kept) + "\n");
  const std::string prompt_and_flood = prompt + flood;
  ASSERT_GT(big_run.out.size(), kept / 2);
  EXPECT_LE(big_run.out.size(), std::string(prompt).size() + kept + 2);
  // The shown lines are the flood's first, telnet's own notices dropped; a
  // last line that was cut ends with the line end that grep adds.
  const size_t whole = big_run.out.rfind('\n', big_run.out.size() - 3) + 1;
  EXPECT_TRUE(big_run.out.substr(0, whole) == prompt_and_flood.substr(0, whole))
      << "the first of the flood not shown as it came";
  EXPECT_EQ(big_run.err,
            "bannerpeek: only the first 1 MiB of what telnet wrote was kept\n");
  EXPECT_EQ(small_run.out, std::string(prompt) + "220 one line\n\n");
  EXPECT_EQ(small_run.err, "");
  EXPECT_EQ(big_run.status, 0);
  EXPECT_EQ(big_run.record("reset.held"), "");
  EXPECT_TRUE(big_run.work_files.empty())
      << testing::PrintToString(big_run.work_files);
  ASSERT_GT(small_run.peak_memory_kb, 0);
  EXPECT_LE(big_run.peak_memory_kb, small_run.peak_memory_kb + 256)
      << "the driver's peak memory grew with the greeting";
}

// A write beyond the cap fails, with no signal, and so no core image where
// core images are allowed; telnet, which would retry it over and over,
// ends there.
TEST(hostile, WriteBeyondTheCapFailsAndEndsNoProcess) {
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet-writes-past-cap"}, {"reset", "reset"}};
  options.cores = true;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.record("telnet.past-cap"), "File too large\n");
  EXPECT_EQ(run.err,
            "bannerpeek: only the first 1 MiB of what telnet wrote was kept\n");
  EXPECT_TRUE(run.work_files.empty()) << testing::PrintToString(run.work_files);
}

struct cap_case {
  const char* name;
  size_t written;
  std::string wrapper;  // A limit of the caller's own, set first.
  size_t kept;
  std::string err;
};

void PrintTo(const cap_case& c, std::ostream* os) { *os << c.name; }

class capped : public testing::TestWithParam<cap_case> {};

// The capture keeps 1 MiB, or as much as the caller's own limit on the
// size of files lets it where that is less, and the run says that the rest
// was not kept exactly when there was a rest.
TEST_P(capped, KeepsWhatItMayAndSaysExactlyWhenSomethingWasCut) {
  const cap_case& c = GetParam();
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet-writes-past-cap"}, {"reset", "reset"}};
  options.env["FAKE_TELNET_BYTES"] = std::to_string(c.written);
  options.wrapper = c.wrapper;
  options.stdout_to = e2e::output::pipe;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.out.size(), std::string(prompt).size() + c.kept + 1);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, 0);
}

constexpr const char* under_a_soft_limit =
    "ulimit -S -f 100; exec \"$0\" \"$@\"";
// Soft and hard alike: telnet can write no byte beyond what is kept, so a
// capture that fills it may have lost more.
constexpr const char* under_a_hard_limit = "ulimit -f 100; exec \"$0\" \"$@\"";
constexpr const char* cut_at_the_callers_limit =
    "bannerpeek: only the first 100 KiB of what telnet wrote was kept\n";

INSTANTIATE_TEST_SUITE_P(
    limits, capped,
    testing::Values(
        cap_case{"exactly_the_cap", 1 << 20, "", 1 << 20, ""},
        cap_case{"a_byte_past_the_cap", (1 << 20) + 1, "", 1 << 20,
                 "bannerpeek: only the first 1 MiB of what telnet wrote was "
                 "kept\n"},
        // ulimit -f counts blocks of 1 KiB.
        cap_case{"exactly_the_callers_limit", 100 << 10, under_a_soft_limit,
                 100 << 10, ""},
        cap_case{"past_the_callers_limit", 200 << 10, under_a_soft_limit,
                 100 << 10, cut_at_the_callers_limit},
        cap_case{"past_the_callers_hard_limit", 200 << 10, under_a_hard_limit,
                 100 << 10, cut_at_the_callers_limit},
        cap_case{"exactly_the_callers_hard_limit", 100 << 10,
                 under_a_hard_limit, 100 << 10, cut_at_the_callers_limit}),
    [](const auto& info) { return std::string(info.param.name); });

struct odd_case {
  const char* name;
  std::string sent, shown;
};

void PrintTo(const odd_case& c, std::ostream* os) { *os << c.name; }

class odd_service : public testing::TestWithParam<odd_case> {};

TEST_P(odd_service, IsShownAsTelnetWroteIt) {
  e2e::greeter service(GetParam().sent);
  e2e::run_options options;
  options.operands = {"127.0.0.1", service.port()};
  options.fakes["reset"] = "reset";

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_TRUE(run.out == prompt + GetParam().shown + "\n")
      << run.out.substr(0, 200);
  EXPECT_EQ(run.status, 0);
}

std::string long_line() { return std::string(1 << 19, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    services, odd_service,
    testing::Values(
        // grep ends a last line that has no line end; so does the report.
        odd_case{"long_line_without_end", long_line(), long_line() + "\n"},
        // IAC DO TERMINAL-TYPE, IAC WILL ECHO, IAC DO NAWS, then the
        // greeting; telnet, now in character mode, keeps its CR LF.
        odd_case{"option_negotiation_first",
                 "\xff\xfd\x18\xff\xfb\x01\xff\xfd\x1f"
                 "220 negotiated\r\n",
                 "220 negotiated\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Written by a stand-in telnet, so that these are the exact bytes caught:
// bytes that are no text in the locale, and what a terminal acts on (it
// answers the queries into its own input, where the user's shell would
// read them as typed; it takes the title).
constexpr char odd_bytes[] =
    "220 nul\0inside\n"
    "latin-1 caf\xe9 under UTF-8\n"
    "broken \xc3\x28 and \xf0\x9f sequences\n"
    "carriage\rreturn\r\n"
    "\x1b[31mred\x1b[0m control sequences\x1b]0;title\x07\n"
    "bytes \x80\xfe\xff above 127\n"
    "\x1b[c\x1b[>c\x1b[6n\x1b[18t\x1b[5n\x1bP$q\"p\x1b\\ queries\n"
    "\xc2\x9b"
    "6n a C1 query \xe2\x82\xac\n"
    "back\\slash\n";

// On a terminal, the visible form of the lines above under C.UTF-8; the
// terminal's own line discipline then sends CR LF for each LF.
constexpr char visible_in_utf8[] =
    "220 nul\\x00inside\n"
    "latin-1 caf\\xe9 under UTF-8\n"
    "broken \\xc3( and \\xf0\\x9f sequences\n"
    "carriage\\x0dreturn\r\n"
    "\\x1b[31mred\\x1b[0m control sequences\\x1b]0;title\\x07\n"
    "bytes \\x80\\xfe\\xff above 127\n"
    "\\x1b[c\\x1b[>c\\x1b[6n\\x1b[18t\\x1b[5n\\x1bP$q\"p\\x1b\\\\ queries\n"
    "\\xc2\\x9b6n a C1 query \xe2\x82\xac\n"
    "back\\\\slash\n";

// Under C, only ASCII is text: the euro sign is three bytes to escape.
std::string visible_in_c() {
  std::string text = visible_in_utf8;
  text.replace(text.find("\xe2\x82\xac"), 3, "\\xe2\\x82\\xac");
  return text;
}

std::string as_the_terminal_sends(const std::string& text) {
  std::string sent;
  for (char c : text)
    sent += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return sent;
}

struct bytes_case {
  const char* name;
  e2e::output shown_on;
  std::string locale;
  std::string shown;
};

void PrintTo(const bytes_case& c, std::ostream* os) { *os << c.name; }

class odd_bytes_shown : public testing::TestWithParam<bytes_case> {};

// A file or a pipe gets what the service sent, byte for byte; a terminal
// gets its visible form, in the user's locale.
TEST_P(odd_bytes_shown, AsTheServiceSentThemOrVisiblyOnATerminal) {
  const bytes_case& c = GetParam();
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  options.env["FAKE_TELNET_OUTPUT"] =
      e2e::fixture_file(std::string(odd_bytes, sizeof odd_bytes - 1));
  options.env["LC_ALL"] = c.locale;
  options.stdout_to = c.shown_on;

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_TRUE(run.out == c.shown) << testing::PrintToString(run.out);
  EXPECT_EQ(run.err, "");
}

std::string as_sent() {
  return prompt + std::string(odd_bytes, sizeof odd_bytes - 1) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    outputs, odd_bytes_shown,
    testing::Values(
        bytes_case{"file", e2e::output::file, "C.UTF-8", as_sent()},
        bytes_case{"pipe", e2e::output::pipe, "C.UTF-8", as_sent()},
        bytes_case{"terminal_utf8", e2e::output::terminal, "C.UTF-8",
                   as_the_terminal_sends(prompt + std::string(visible_in_utf8) +
                                         "\n")},
        bytes_case{"terminal_c", e2e::output::terminal, "C",
                   as_the_terminal_sends(prompt + visible_in_c() + "\n")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
