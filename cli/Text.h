#pragma once

// Text as hidfw-cli shows it: user-supplied and board-supplied strings made safe to echo.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hidfw::cli {

// The length of the valid UTF-8 sequence at the start of `s` (not empty), or 0 when it is not one.
std::size_t utf8Length(std::string_view s);

// "\n", "\r" or "\t" for a newline, a carriage return or a tab (the escapes JSON and the shell
// share), else null.
const char* shortEscape(char c);

// True for the ASCII control characters, DEL included.
constexpr bool isAsciiControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// `text` with every control character escaped (\n, \r, \t, \xHH; C1 controls and bytes that are
// not part of valid UTF-8 as \xHH per byte), so that a path, a serial number or an argument echoed
// in a message can neither start a line of its own nor drive the terminal. Everything else is
// kept as it is, backslashes included.
std::string printable(std::string_view text);

// The columns a terminal gives `text` (as printable() leaves it), never fewer: a character from
// U+1100 on counts as two, as the wide ones (CJK, emoji) take, so that a line measured so never
// wraps; a narrow one there is only counted wider.
std::size_t columnsTaken(std::string_view text);

// The longest start (or end) of `text` that takes at most `columns`, cut between two characters.
std::string_view leadingColumns(std::string_view text, std::size_t columns);
std::string_view trailingColumns(std::string_view text, std::size_t columns);

// Rows of cells as aligned columns, two spaces apart, a line break after each row; widths are
// counted in characters as a terminal shows them.
std::string columnsText(const std::vector<std::vector<std::string>>& rows);

// A number as an option takes it back: "30", "0.5".
std::string numberText(double value);

// "1 record", "2000 records".
std::string recordsText(std::size_t count);

}  // namespace hidfw::cli
