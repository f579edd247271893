// visible_text: what a service sent, in a form that a terminal shows and
// never acts on.
//
// A terminal acts on its control characters: it answers a query (device
// attributes, the cursor's place, a colour) into its own input, where the
// user's shell reads it as typed, sets its title or the clipboard, moves
// the cursor. So every byte that a terminal may act on is shown as \xHH:
// the C0 controls but TAB and the line end (a CR straight before an LF is
// part of it), ESC, DEL, and the C1 controls (bytes 0x80 to 0x9F in a
// charset of one byte a character, U+0080 to U+009F in UTF-8), and so is
// every byte that is no character in the charset. A backslash is shown as
// \\, so that the form cannot be taken for what the service sent. Printable
// text of the charset stays as it is: Latin-1 letters under Latin-1, UTF-8
// under UTF-8, only ASCII under the C locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bannerpeek {

class visible_text {
 public:
  enum class charset { utf8, single_byte, multibyte };

  explicit visible_text(charset set) : charset_(set) {}

  // For the charset of the user's locale, as the environment names it
  // (LC_ALL, LC_CTYPE, LANG).
  static visible_text for_users_locale();

  // The visible form of BYTES, which follow those fed before. Bytes that may
  // begin a character, or a CR that an LF may follow, wait for what
  // follows.
  std::string feed(std::string_view bytes);

  // The visible form of what still waits, at the end of what was sent.
  std::string finish();

 private:
  // The length of the character at the start of BYTES that is to be shown
  // as it stands, 0 for a byte to be shown as \xHH, or nothing when BYTES
  // may be the start of a character that goes on past them.
  std::optional<size_t> shown_as_is(std::string_view bytes, bool at_end) const;
  // The visible form of BYTES but for what waits; AT_END when none follow.
  std::string shown(std::string_view bytes, bool at_end);

  charset charset_;
  std::string waiting_;
};

}  // namespace bannerpeek
