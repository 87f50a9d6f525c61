#pragma once

// What a terminal shows after it was sent some bytes: just enough of a VT100 for what hidfw-cli
// writes to standard error (printable UTF-8, CR, LF as the tty hands it on, ESC[nA and ESC[K),
// with xterm's wrap at the right margin, and the lines scrolled off the top kept as a terminal's
// scrollback keeps them. Each character takes one cell.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hidfw::cli::testing {

class TerminalScreen {
 public:
  TerminalScreen(std::size_t columns, std::size_t rows)
      : m_columns(columns), m_cells(rows, Line(columns, " ")) {}

  void write(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == '\x1b') {
        i = sequence(bytes, i);
        continue;
      }
      if (c == '\r') {
        m_x = 0, m_pendingWrap = false;
      } else if (c == '\n') {
        // The tty's ONLCR makes "\n" a CR LF.
        m_x = 0, m_pendingWrap = false;
        lineFeed();
      } else if (c < 0x20 || c == 0x7F) {
        ADD_FAILURE() << "control character " << int(c) << " sent to the terminal";
      } else {
        std::size_t length = 1;
        while (i + length < bytes.size() && (bytes[i + length] & 0xC0) == 0x80) ++length;
        put(std::string(bytes.substr(i, length)));
        i += length;
        continue;
      }
      ++i;
    }
  }

  // The screen's lines, each without its trailing blanks.
  std::vector<std::string> screen() const {
    std::vector<std::string> lines;
    for (const Line& line : m_cells) lines.push_back(text(line));
    return lines;
  }
  // What scrolled off the top, oldest first.
  const std::vector<std::string>& scrollback() const { return m_scrollback; }
  // The scrollback and the screen, without the blank lines at the end.
  std::vector<std::string> everything() const {
    std::vector<std::string> lines = m_scrollback;
    for (const std::string& line : screen()) lines.push_back(line);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // How often a line ran past the right margin onto the next.
  std::size_t wraps() const { return m_wraps; }

 private:
  using Line = std::vector<std::string>;  // one character per cell

  static std::string text(const Line& line) {
    std::string out;
    for (const std::string& cell : line) out += cell;
    return out.erase(out.find_last_not_of(' ') + 1);
  }

  void lineFeed() {
    if (m_y + 1 < m_cells.size()) {
      ++m_y;
      return;
    }
    m_scrollback.push_back(text(m_cells.front()));
    m_cells.erase(m_cells.begin());
    m_cells.emplace_back(m_columns, " ");
  }

  void put(std::string character) {
    if (m_pendingWrap) {
      ++m_wraps;
      m_x = 0, m_pendingWrap = false;
      lineFeed();
    }
    m_cells[m_y][m_x] = std::move(character);
    if (m_x + 1 < m_columns)
      ++m_x;
    else
      m_pendingWrap = true;
  }

  // ESC [ number letter: the cursor up (A) and the clearing of the line's end (K).
  std::size_t sequence(std::string_view bytes, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= bytes.size() || bytes[i] != '[') {
      ADD_FAILURE() << "an escape sequence other than CSI";
      return i;
    }
    std::size_t count = 0;
    bool counted = false;
    for (++i; i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
      count = count * 10 + static_cast<std::size_t>(bytes[i] - '0'), counted = true;
    if (i >= bytes.size()) {
      ADD_FAILURE() << "an escape sequence cut short";
      return i;
    }
    m_pendingWrap = false;
    if (bytes[i] == 'A') {
      m_y -= std::min(m_y, counted ? count : 1);
    } else if (bytes[i] == 'K' && count == 0) {
      std::fill(m_cells[m_y].begin() + static_cast<std::ptrdiff_t>(m_x), m_cells[m_y].end(), " ");
    } else {
      ADD_FAILURE() << "an escape sequence this screen does not know: " << bytes[i];
    }
    return i + 1;
  }

  std::size_t m_columns;
  std::vector<Line> m_cells;
  std::vector<std::string> m_scrollback;
  std::size_t m_x = 0, m_y = 0;
  bool m_pendingWrap = false;
  std::size_t m_wraps = 0;
};

}  // namespace hidfw::cli::testing
