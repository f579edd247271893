#include "common/visible_text.h"

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <langinfo.h>

namespace bannerpeek {
namespace {

void append_escaped(std::string& out, unsigned char byte) {
  constexpr std::string_view digits = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 0xf];
}

// What a UTF-8 lead byte begins: the sequence's length, and the range that
// its second byte must lie in (which rules out overlong forms, surrogates
// and code points past U+10FFFF); length 0 for a byte that begins none.
struct utf8_lead {
  size_t length;
  unsigned char low, high;
};

utf8_lead lead_of(unsigned char byte) {
  if (byte >= 0xc2 && byte <= 0xdf)
    return {2, 0x80, 0xbf};
  if (byte == 0xe0)
    return {3, 0xa0, 0xbf};
  if (byte == 0xed)
    return {3, 0x80, 0x9f};
  if (byte >= 0xe1 && byte <= 0xef)
    return {3, 0x80, 0xbf};
  if (byte == 0xf0)
    return {4, 0x90, 0xbf};
  if (byte >= 0xf1 && byte <= 0xf3)
    return {4, 0x80, 0xbf};
  if (byte == 0xf4)
    return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

bool is_c1(unsigned long code) { return code >= 0x80 && code <= 0x9f; }

// How many of the bytes after LEAD in BYTES continue its sequence as they
// must, up to its length.
size_t continued(std::string_view bytes, const utf8_lead& lead) {
  size_t at = 1;
  for (; at < lead.length && at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte < (at == 1 ? lead.low : 0x80) ||
        byte > (at == 1 ? lead.high : 0xbf))
      break;
  }
  return at;
}

// The length of the valid UTF-8 character at the start of BYTES that is no
// C1 control, 0 when there is none, nothing when one may go on past BYTES
// (but not AT_END, where no byte follows).
std::optional<size_t> utf8_length(std::string_view bytes, bool at_end) {
  const utf8_lead lead = lead_of(static_cast<unsigned char>(bytes[0]));
  if (lead.length == 0)
    return 0;
  const size_t valid = continued(bytes, lead);
  if (valid == bytes.size() && valid < lead.length)
    return at_end ? std::optional<size_t>(0) : std::nullopt;
  if (valid < lead.length)
    return 0;
  // Two bytes from C2 80 to C2 9F: a C1 control.
  const bool control =
      lead.length == 2 &&
      is_c1((static_cast<unsigned char>(bytes[0]) & 0x1fUL) << 6 |
            (static_cast<unsigned char>(bytes[1]) & 0x3fUL));
  return control ? 0 : lead.length;
}

// The same in another charset of several bytes a character, as the C
// library decodes it.
std::optional<size_t> multibyte_length(std::string_view bytes, bool at_end) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t n = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
  if (n == static_cast<size_t>(-2))
    return at_end ? std::optional<size_t>(0) : std::nullopt;
  if (n == static_cast<size_t>(-1) || n == 0 || wide < 0x20 || wide == 0x7f ||
      is_c1(static_cast<unsigned long>(wide)))
    return 0;
  return n;
}

// The same for an ASCII byte, first of BYTES: a CR that ends a line before
// its LF, TAB, LF and the printable ones are shown as they stand.
std::optional<size_t> ascii_length(std::string_view bytes, bool at_end) {
  const auto byte = static_cast<unsigned char>(bytes[0]);
  if (byte == '\r' && bytes.size() == 1)
    return at_end ? std::optional<size_t>(0) : std::nullopt;
  if (byte == '\r')
    return bytes[1] == '\n' ? 1 : 0;
  return (byte >= 0x20 && byte != 0x7f) || byte == '\t' || byte == '\n' ? 1 : 0;
}

// How many bytes at the start of BYTES are TAB, LF or printable ASCII but
// the backslash: text in every charset, shown as it stands. A greeting is
// mostly that, and it goes out a run at a time.
size_t plain_ascii(std::string_view bytes) {
  size_t n = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (!((byte >= 0x20 && byte < 0x7f && byte != '\\') || byte == '\t' ||
          byte == '\n'))
      break;
    ++n;
  }
  return n;
}

}  // namespace

visible_text visible_text::for_users_locale() {
  // Should the user's locale not be there, the C locale's ASCII is what
  // is certain to be text.
  (void)std::setlocale(LC_CTYPE, "");
  if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0)
    return visible_text(charset::utf8);
  return visible_text(MB_CUR_MAX == 1 ? charset::single_byte
                                      : charset::multibyte);
}

std::optional<size_t> visible_text::shown_as_is(std::string_view bytes,
                                                bool at_end) const {
  const auto byte = static_cast<unsigned char>(bytes[0]);
  if (byte < 0x80)
    return ascii_length(bytes, at_end);
  switch (charset_) {
    case charset::utf8:
      return utf8_length(bytes, at_end);
    case charset::single_byte:
      return byte >= 0xa0 && std::isprint(byte) != 0 ? 1 : 0;
    case charset::multibyte:
      return multibyte_length(bytes, at_end);
  }
  return 0;
}

std::string visible_text::feed(std::string_view bytes) {
  if (waiting_.empty())
    return shown(bytes, false);
  const std::string text = std::move(waiting_) + std::string(bytes);
  return shown(text, false);
}

std::string visible_text::finish() {
  const std::string text = std::move(waiting_);
  return shown(text, true);
}

std::string visible_text::shown(std::string_view bytes, bool at_end) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    if (const size_t plain = plain_ascii(bytes.substr(at)); plain > 0) {
      out.append(bytes.substr(at, plain));
      at += plain;
      continue;
    }
    const std::optional<size_t> length =
        bytes[at] == '\\' ? 0 : shown_as_is(bytes.substr(at), at_end);
    if (!length)
      break;  // It may go on in what comes next.
    if (bytes[at] == '\\')
      out += "\\\\";
    else if (*length == 0)
      append_escaped(out, static_cast<unsigned char>(bytes[at]));
    else
      out.append(bytes.substr(at, *length));
    at += std::max<size_t>(*length, 1);
  }
  waiting_ = std::string(bytes.substr(at));
  return out;
}

}  // namespace bannerpeek
