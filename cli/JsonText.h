#pragma once

#include <string>
#include <string_view>

namespace hidfw::cli {

// `text` as a JSON string, quotes included: quote, backslash and control characters escaped, and
// any byte that is not part of valid UTF-8 (a path may hold anything) replaced by U+FFFD, so that
// the result is always valid JSON.
std::string jsonString(std::string_view text);

}  // namespace hidfw::cli
