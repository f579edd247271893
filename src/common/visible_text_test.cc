#include "common/visible_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "test_files.h"

namespace bannerpeek {
namespace {

using charset = visible_text::charset;
using std::string_literals::operator""s;

struct visible_case {
  const char* name;
  charset set;
  std::string sent, shown;
};

// What a terminal would act on is shown as \xHH, a backslash as \\, and the
// rest, text in the charset, as it stands.
TEST(visible_text, ShowsWhatATerminalWouldActOnAsEscapes) {
  const visible_case cases[] = {
      {"text and tab", charset::utf8, "220 ready\there\n", "220 ready\there\n"},
      {"queries", charset::utf8,
       "\x1b[c\x1b[>c\x1b[6n\x1b[18t\x1b[5n\x1bP$q\"p\x1b\\",
       "\\x1b[c\\x1b[>c\\x1b[6n\\x1b[18t\\x1b[5n\\x1bP$q\"p\\x1b\\\\"},
      {"title and clipboard", charset::utf8,
       "\x1b]2;;touch FILE;\x07\x1b]52;c;aGk=\x07",
       "\\x1b]2;;touch FILE;\\x07\\x1b]52;c;aGk=\\x07"},
      {"nul, del and other C0", charset::utf8, "a\0b\x7f\x01\x1a"s,
       "a\\x00b\\x7f\\x01\\x1a"},
      {"cr as line end, and alone", charset::utf8, "a\r\nb\rc\r",
       "a\r\nb\\x0dc\\x0d"},
      {"a backslash cannot pass for an escape", charset::utf8, "\\x1b\\",
       "\\\\x1b\\\\"},
      {"utf-8 text", charset::utf8, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"utf-8 c1 control", charset::utf8,
       "\xc2\x9b"
       "6n\xc2\x85",
       "\\xc2\\x9b6n\\xc2\\x85"},
      {"invalid utf-8", charset::utf8,
       "\xc3\x28 \xe9 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f",
       "\\xc3( \\xe9 \\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80 "
       "\\xf0\\x9f"},
      {"latin-1 letters and c1", charset::single_byte, "caf\xe9 \xa0\x9b\x85",
       "caf\xe9 \xa0\\x9b\\x85"},
  };
  // Under a Latin-1 locale, built for the test, its letters are printable.
  const test_files::temp_dir locales;
  const std::string latin1 = "de_DE.ISO-8859-1";
  ASSERT_EQ(
      // NOLINTNEXTLINE(cert-env33-c): a fixed command of the test's own.
      std::system(("localedef -i de_DE -f ISO-8859-1 " +
                   (locales.path() / latin1).string() + " >/dev/null 2>&1")
                      .c_str()),
      0);
  ::setenv("LOCPATH", locales.path().c_str(), 1);
  for (const visible_case& c : cases) {
    ASSERT_NE(
        std::setlocale(LC_CTYPE,
                       c.set == charset::single_byte ? latin1.c_str() : "C"),
        nullptr);
    visible_text visible(c.set);
    const std::string shown = visible.feed(c.sent);
    EXPECT_EQ(shown + visible.finish(), c.shown) << c.name;
  }
  ::unsetenv("LOCPATH");
  (void)std::setlocale(LC_CTYPE, "C");
}

// Fed a byte at a time, as a pipe may hand it on, the same: a character or
// a CR LF cut between two pieces is whole.
TEST(visible_text, IsTheSameWhereverWhatComesIsCut) {
  const std::string sent = "\xe2\x82\xac\r\n\xc2\x9b\r\x1b[c\xf0\x9f\x98\x80";
  visible_text whole(charset::utf8);
  visible_text piecewise(charset::utf8);
  std::string expected = whole.feed(sent);
  expected += whole.finish();
  std::string shown;
  for (char byte : sent)
    shown += piecewise.feed(std::string_view(&byte, 1));
  EXPECT_EQ(shown + piecewise.finish(), expected);
  EXPECT_EQ(expected, "\xe2\x82\xac\r\n\\xc2\\x9b\\x0d\\x1b[c\xf0\x9f\x98\x80");
}

// The user's locale decides: UTF-8 under C.UTF-8, ASCII alone under C.
TEST(visible_text, TakesTheCharsetOfTheUsersLocale) {
  for (const auto& [locale, shown] :
       {std::pair{"C.UTF-8", "caf\xc3\xa9"}, std::pair{"C", "caf\\xc3\\xa9"}}) {
    ::setenv("LC_ALL", locale, 1);
    visible_text visible = visible_text::for_users_locale();
    const std::string fed = visible.feed("caf\xc3\xa9");
    EXPECT_EQ(fed + visible.finish(), shown) << locale;
  }
  ::unsetenv("LC_ALL");
  (void)std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace bannerpeek
