/*
 * Builds the word character by character; an empty text still gives a word, ''.
 */
#include "shell/quote.h"

namespace bannerpeek {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

}  // namespace bannerpeek
