#pragma once

// The block of lines that follows many boards on a terminal, one row per board, laid out to fit
// the terminal: never wider than its columns (the least useful columns left out first, then the
// port cut to its end), never more lines than it has rows (the rows beyond folded into one line
// that counts them), and the rows of boards that ended a while ago folded too in a station that
// keeps running. Rows in, lines out: the report says what each board does, the console draws.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Console.h"
#include "device/Clock.h"

namespace hidfw::cli {

class ProgressBlock {
 public:
  struct Row {
    std::string port;    // what names the board (its port, else its serial number), printable
    std::string serial;  // printable; empty when it has none
    std::string state;   // "checking", "sending", "done", "report-failed"...
    std::size_t sent = 0, total = 0;         // total 0 while no transfer began
    double recordsPerSecond = 0;             // shown when above 0
    std::optional<Clock::Duration> endedAt;  // when the board's job ended
    bool failed = false;                     // it ended without its image
  };

  // Rows of boards that ended at least `foldEndedAfter` ago are folded; never, without it.
  explicit ProgressBlock(std::optional<Clock::Duration> foldEndedAfter = std::nullopt)
      : m_foldEndedAfter(foldEndedAfter) {}

  // The lines to draw at `now` for a terminal of `size`: at most one fewer than its rows (the
  // cursor stays on the line below the block) and one column narrower than it (a line that fills
  // the last column wraps on some terminals).
  // `foldedBefore`: the rows the caller no longer keeps (boards that ended long ago), by state,
  // counted into the folded line as the oldest.
  std::vector<std::string> lines(
      const std::vector<Row>& rows, TerminalSize size, Clock::Duration now,
      const std::vector<std::pair<std::string, std::size_t>>& foldedBefore = {}) const;

 private:
  std::vector<bool> shownRows(const std::vector<Row>& rows, std::size_t height,
                              Clock::Duration now) const;

  std::optional<Clock::Duration> m_foldEndedAfter;
};

}  // namespace hidfw::cli
