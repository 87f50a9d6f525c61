/*
 * Turns strings, numbers and tables into text fit for the console, keeping no state between calls.
 * Escaping walks the input one UTF-8 sequence at a time: the length check decides how many bytes
 * belong together, and the sequence is then copied whole or spelled out as an escape. Tables take
 * two passes, one to measure the columns and one to write them.
 */
#include "cli/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace hidfw::cli {

std::size_t utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // yields 0.
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return continuation(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

const char* shortEscape(char c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return nullptr;
  }
}

namespace {

void appendHex(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    char escaped[8];
    // Without the cast, a negative char would be sign-extended and print as ffffffe2 instead of
    // e2.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
    out += escaped;
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8Length(text);
    const auto b0 = static_cast<std::uint8_t>(text[0]);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1 = length == 2 && b0 == 0xC2 && static_cast<std::uint8_t>(text[1]) < 0xA0;
    // Only one byte is dropped, so a valid character right after a broken sequence survives: E2 82
    // 41 becomes \xe2\x82A.
    if (length == 0) {
      appendHex(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    // Asked before the control test, which would turn a newline into \x0a.
    if (const char* escape = shortEscape(text[0]))
      out += escape;
    else if (c1 || isAsciiControl(text[0]))
      appendHex(out, text.substr(0, length));
    else
      out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

// The stream's default precision keeps six significant digits, so 1234567 becomes 1.23457e+06.
std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

namespace {

// Characters as a terminal shows them (UTF-8 continuation bytes take no room).
std::size_t shownWidth(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string columnsText(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths grow to fit the longest.
    width.resize(std::max(width.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], shownWidth(row[c]));
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      text += row[c];
      // The last cell gets no padding, so lines have no trailing blanks. The subtraction cannot
      // wrap, as the width is the column's maximum: "a" under "abc" gets 3 - 1 + 2 = 4 spaces.
      if (c + 1 < row.size()) text.append(width[c] - shownWidth(row[c]) + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

std::string recordsText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace hidfw::cli
