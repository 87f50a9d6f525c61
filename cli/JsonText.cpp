/*
 * Builds the JSON string one UTF-8 character at a time, copying longer sequences unchanged and
 * escaping only single bytes.
 */
#include "cli/JsonText.h"

#include <cstdio>

#include "cli/Text.h"

namespace hidfw::cli {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const std::size_t length = utf8Length(text);
    // Only one byte is dropped, so decoding resumes at the very next one and each bad byte gives
    // its own U+FFFD.
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    const char c = text.front();
    if (length > 1) {
      out.append(text.substr(0, length));
    } else if (c == '"' || c == '\\') {
      out += {'\\', c};
    } else if (const char* escape = shortEscape(c)) {
      out += escape;
    } else if (isAsciiControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

}  // namespace hidfw::cli
