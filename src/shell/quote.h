// shell_quote: a text as one literal word of a command line.
#pragma once

#include <string>
#include <string_view>

namespace bannerpeek {

// TEXT in single quotes, each quote in it written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace bannerpeek
