/*
 * Escapes strings for display, measures and cuts them by terminal columns, and lays out cells in
 * aligned columns. Both the escaping and the measuring step through a text one character at a time
 * with utf8Length(). Where it finds no valid sequence, printable() escapes a single byte, and the
 * column functions count that byte as one character of one column. Control characters count as a
 * column too, so text should go through printable() before it is measured.
 */
#include "cli/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>

namespace hidfw::cli {

// Byte 0 is read unchecked, hence the rule that `s` is not empty. Later bytes are checked against
// the size, so a sequence cut off by the end of the text gives 0.
std::size_t utf8Length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const auto continuation = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII: C0 AF would be a
  // second spelling of '/'.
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
    // Without the cast, a byte such as 9b would be widened with its sign where char is signed, to
    // ffffff9b.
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
    // Only one byte is consumed, so a valid character right after a broken sequence is kept: E2 41
    // becomes \xe2 and then A.
    if (length == 0) {
      appendHex(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    // Tested before isAsciiControl(), which is also true for a newline and would turn it into
    // \x0a.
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

std::string numberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

namespace {

// The length of the character at the start of `text` (not empty) and the columns it takes.
std::pair<std::size_t, std::size_t> firstCharacter(std::string_view text) {
  // An invalid byte gets length 1 instead of 0, or the callers' loops would never advance.
  const std::size_t length = std::max<std::size_t>(utf8Length(text), 1);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // From U+1100 (E1 84 80) on: the rest of the characters of three bytes, all of four.
  const bool wide =
      length == 4 || (length == 3 && (byte(0) > 0xE1 || (byte(0) == 0xE1 && byte(1) >= 0x84)));
  return {length, wide ? 2 : 1};
}

}  // namespace

std::size_t columnsTaken(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    const auto [length, taken] = firstCharacter(text);
    columns += taken;
    text.remove_prefix(length);
  }
  return columns;
}

std::string_view leadingColumns(std::string_view text, std::size_t columns) {
  std::size_t end = 0;
  while (end < text.size()) {
    const auto [length, taken] = firstCharacter(text.substr(end));
    // A wide character that would straddle the limit ends the cut: "a中b" with 2 columns gives "a".
    if (taken > columns) break;
    columns -= taken;
    end += length;
  }
  return text.substr(0, end);
}

std::string_view trailingColumns(std::string_view text, std::size_t columns) {
  // Characters are found from the start: a UTF-8 continuation byte cannot tell where its
  // character began when the text is not valid.
  std::vector<std::pair<std::size_t, std::size_t>> characters;  // start, columns
  for (std::size_t at = 0; at < text.size();) {
    const auto [length, taken] = firstCharacter(text.substr(at));
    characters.emplace_back(at, taken);
    at += length;
  }
  std::size_t start = text.size();
  // When not even the last character fits, `start` stays at the end and the result is empty.
  for (auto c = characters.rbegin(); c != characters.rend() && c->second <= columns; ++c) {
    columns -= c->second;
    start = c->first;
  }
  return text.substr(start);
}

std::string columnsText(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    // Rows may differ in length; the widths only grow, each new one from 0.
    width.resize(std::max(width.size(), row.size()));
    for (std::size_t c = 0; c < row.size(); ++c)
      width[c] = std::max(width[c], columnsTaken(row[c]));
  }
  std::string text;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      text += row[c];
      // The last cell of a row gets no padding, so lines have no trailing spaces. Beside a cell of
      // 4 columns, "ab" is followed by 4 - 2 + 2 = 4 spaces.
      if (c + 1 < row.size()) text.append(width[c] - columnsTaken(row[c]) + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

std::string recordsText(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace hidfw::cli
