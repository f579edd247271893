// The four words are dropped in any case whatever the user's locale: in
// Turkish, "I" is the capital of dotless "ı", not of "i", yet "LOGIN" and
// "TRYING" are still telnet's and a login prompt's. The lines shown are the
// bytes that telnet wrote, whatever the locale makes of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "harness.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Locales that Debian does not build by default, built for the test into a
// folder of its own that LOCPATH names.
const fs::path& built_locale(const std::string& input,
                             const std::string& charmap,
                             const std::string& name) {
  static const test_files::temp_dir dir;
  const std::string command = "localedef -i " + input + " -f " + charmap + " " +
                              (dir.path() / name).string() + " >/dev/null 2>&1";
  // NOLINTNEXTLINE(cert-env33-c): a fixed command of the test's own.
  if (std::system(command.c_str()) != 0 || !fs::exists(dir.path() / name))
    ADD_FAILURE() << "cannot build the locale " << name << ": " << command;
  return dir.path();
}

struct locale_case {
  const char* name;
  std::string input, charmap;  // Empty for a locale the system has.
  std::string locale;
  // On a terminal, how the bytes below are shown, in their visible form.
  std::optional<std::string> on_a_terminal = std::nullopt;
  // Bytes sent after those, for a charset of its own.
  std::string sent_too{};
};

void PrintTo(const locale_case& c, std::ostream* os) { *os << c.locale; }

class locale : public testing::TestWithParam<locale_case> {};

TEST_P(locale, FoldsTheCaseOfTheFourWordsAsAsciiDoes) {
  const locale_case& c = GetParam();
  const std::string greeting = "220 mail.test ESMTP ready\n";
  // Bytes that the locales read differently: Latin-1 é, UTF-8 capital
  // dotted İ, Latin-5 dotless ı.
  const std::string bytes = "caf\xe9 \xc4\xb0stanbul \xfd\n";
  const std::string caught =
      "Trying 127.0.0.1...\n"
      "Connected to mail.test.\n"
      "Escape character is '^]'.\n" +
      greeting +
      "LOGIN: \n"
      "TRYING AGAIN\n"
      "Last Login: yesterday\n"
      "CONNECTION CLOSED, ESCAPE\n" +
      bytes + c.sent_too;
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  options.env["FAKE_TELNET_OUTPUT"] = e2e::fixture_file(caught);
  options.env["LC_ALL"] = c.locale;
  if (!c.input.empty())
    options.env["LOCPATH"] = built_locale(c.input, c.charmap, c.locale);
  if (c.on_a_terminal)
    options.stdout_to = e2e::output::terminal;

  e2e::run_result run = e2e::run_bannerpeek(options);

  std::string shown = "Checking via telnet: " + greeting +
                      c.on_a_terminal.value_or(bytes + c.sent_too) + "\n";
  if (c.on_a_terminal) {
    // The terminal's line discipline sends CR LF for each LF.
    std::string sent;
    for (const char ch : shown) {
      if (ch == '\n')
        sent += '\r';
      sent += ch;
    }
    shown = sent;
  }
  EXPECT_TRUE(run.out == shown) << testing::PrintToString(run.out);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    locales, locale,
    testing::Values(
        locale_case{"turkish_utf8", "tr_TR", "UTF-8", "tr_TR.UTF-8"},
        locale_case{"turkish_iso_8859_9", "tr_TR", "ISO-8859-9",
                    "tr_TR.ISO-8859-9"},
        locale_case{"german_latin1", "de_DE", "ISO-8859-1", "de_DE.ISO-8859-1"},
        locale_case{"c_utf8", "", "", "C.UTF-8"},
        // Text in the locale stays on a terminal; what is none is escaped.
        locale_case{"german_latin1_on_a_terminal", "de_DE", "ISO-8859-1",
                    "de_DE.ISO-8859-1", "caf\xe9 \xc4\xb0stanbul \xfd\n"},
        locale_case{"turkish_utf8_on_a_terminal", "tr_TR", "UTF-8",
                    "tr_TR.UTF-8", "caf\\xe9 \xc4\xb0stanbul \\xfd\n"},
        // A charset of several bytes a character other than UTF-8: its
        // C1 controls (U+0085, four bytes in GB18030) are escaped too, a
        // byte at a time until what follows is text again.
        locale_case{"chinese_gb18030_on_a_terminal", "zh_CN", "GB18030",
                    "zh_CN.GB18030",
                    "caf\\xe9 \xc4\xb0stanbul \\xfd\nnext \\x810\\x815 line\n",
                    "next \x81\x30\x81\x35 line\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
