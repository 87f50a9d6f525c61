// The progress on a terminal as the terminal shows it: what the report and the progress line write
// to standard error, replayed through a screen of the terminal's size.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TerminalScreen.h"
#include "cli/Console.h"
#include "cli/Progress.h"
#include "cli/StationReport.h"
#include "device/Clock.h"

namespace hidfw::cli::testing {
namespace {

using std::chrono::seconds;

// A station's report on a terminal, driven as the boards' jobs drive it, on a manual clock.
class Bench {
 public:
  explicit Bench(TerminalSize size, std::optional<Clock::Duration> foldEndedAfter = std::nullopt)
      : m_size(size),
        m_report({.console = m_console,
                  .out = m_out,
                  .clock = clock,
                  .style = ProgressStyle::InPlace,
                  .foldEndedAfter = foldEndedAfter}) {}

  std::size_t plug(const std::string& port, const std::string& serial) {
    BoardOutcome board;
    board.port = port;
    board.serial = serial;
    board.before = HidAttributes{0x1209, 1, 0x114};
    return m_report.found(board, serial, "/dev/hidraw0");
  }
  void send(std::size_t row, std::size_t sent, std::size_t total) {
    m_report.transferring(row, DeviceState{}, "VELTRO.bin", total, {}, {});
    clock.advance(seconds(1));
    m_report.sent(row, sent, total);
  }
  void end(std::size_t row, bool done) {
    BoardOutcome outcome;
    outcome.code = done ? ExitCode::Success : ExitCode::TransferFailed;
    outcome.resultWord = done ? "done" : "report-failed";
    outcome.message = done ? "" : "The board refused a report.";
    m_report.ended(row, outcome);
  }
  void refresh() { m_report.refresh(); }
  void summary(const StationReport::Tally& all) { m_report.summary({}, all, ExitCode::Success); }
  StationReport::Kept kept() const { return m_report.kept(); }
  std::size_t written() const { return m_err.str().size(); }

  // The terminal after everything written so far.
  TerminalScreen screen() const {
    TerminalScreen screen(m_size.columns, m_size.rows);
    screen.write(m_err.str());
    return screen;
  }

  ManualClock clock;

 private:
  TerminalSize m_size;
  std::ostringstream m_err, m_out;
  Console m_console{m_err, false, [this] { return std::optional(m_size); }};
  StationReport m_report;
};

// The lines of the terminal, scrollback included, that begin with `start`.
std::vector<std::string> linesStarting(const TerminalScreen& screen, const std::string& start) {
  std::vector<std::string> found;
  for (const std::string& line : screen.everything())
    if (line.rfind(start, 0) == 0) found.push_back(line);
  return found;
}

// Redrawn in place, a row never wraps, however narrow the terminal: the columns that matter least
// go first (the rate, the records, the serial number, the percentage), then the port's start.
TEST(CliBlock, RowsFitTheTerminalsWidth) {
  struct Case {
    std::size_t columns;
    const char* row;  // the row of the last board as the terminal shows it
  };
  const Case cases[] = {
      {200, "usb-0000:00:14.0-1.3  SN-00003  sending   45%  45/100  45 records/s"},
      {80, "usb-0000:00:14.0-1.3  SN-00003  sending   45%  45/100  45 records/s"},
      {60, "usb-0000:00:14.0-1.3  SN-00003  sending   45%  45/100"},
      {40, "usb-0000:00:14.0-1.3  sending   45%"},
      {24, "...00:14.0-1.3  sending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    Bench bench({c.columns, 24});
    for (const char* end : {"1", "2", "3"}) {
      const std::size_t row =
          bench.plug(std::string("usb-0000:00:14.0-1.") + end, std::string("SN-0000") + end);
      bench.send(row, 45, 100);
    }
    const TerminalScreen screen = bench.screen();
    EXPECT_EQ(screen.wraps(), 0u);
    EXPECT_TRUE(screen.scrollback().empty());
    EXPECT_EQ(screen.everything().size(), 3u);
    EXPECT_EQ(screen.everything().back(), c.row);
  }
}

// More boards than the terminal has rows: the block keeps to its height, nothing scrolls away,
// and the rows left out are counted on its last line: those done first, then those that failed,
// then the boards found last.
TEST(CliBlock, MoreBoardsThanRowsAreFoldedIntoACount) {
  Bench bench({80, 20});
  std::vector<std::size_t> rows;
  for (int k = 1; k <= 30; ++k)
    rows.push_back(bench.plug("sim-" + std::to_string(k), "SIM-" + std::to_string(1000 + k)));
  for (std::size_t k = 0; k < 8; ++k) bench.end(rows[k], k < 5);

  const TerminalScreen screen = bench.screen();
  EXPECT_TRUE(screen.scrollback().empty());
  EXPECT_EQ(screen.wraps(), 0u);
  const std::vector<std::string> lines = screen.everything();
  ASSERT_EQ(lines.size(), 19u);
  for (int k = 1; k <= 30; ++k)
    EXPECT_EQ(linesStarting(screen, "sim-" + std::to_string(k) + " ").size(), k >= 9 && k <= 26)
        << k;
  EXPECT_EQ(lines.back(), "+12 more: 5 done, 3 report-failed, 4 checking");
}

// A station that keeps running folds the row of a board that ended a while ago, and at once the
// row of one whose port has a new board.
TEST(CliBlock, StationFoldsTheRowsOfEndedBoards) {
  Bench bench({80, 24}, seconds(30));
  const std::size_t first = bench.plug("sim-1", "SIM-0001");
  bench.send(first, 50, 50);
  bench.end(first, true);
  bench.clock.advance(seconds(28));  // the second's transfer ends 29 s after the first
  const std::size_t second = bench.plug("sim-2", "SIM-0002");
  bench.send(second, 50, 50);
  EXPECT_EQ(linesStarting(bench.screen(), "sim-1 ").size(), 1u);

  bench.clock.advance(seconds(1));  // 30 s after the first's end
  bench.end(second, true);
  const std::size_t third = bench.plug("sim-2", "SIM-0003");  // the next on the second's port
  const TerminalScreen screen = bench.screen();
  EXPECT_TRUE(linesStarting(screen, "sim-1 ").empty());
  EXPECT_EQ(linesStarting(screen, "sim-2 "), std::vector<std::string>{"sim-2  SIM-0003  checking"});
  EXPECT_EQ(screen.everything().back(), "+2 more: 2 done");
  EXPECT_EQ(screen.everything().size(), 2u);

  // While no board has news, the station's refresh folds the row that is due, and only then
  // writes anything.
  bench.end(third, true);
  bench.clock.advance(seconds(29));
  bench.refresh();
  EXPECT_EQ(bench.screen().everything().size(), 2u);
  const std::size_t before = bench.written();
  bench.clock.advance(seconds(1));
  bench.refresh();
  EXPECT_EQ(bench.screen().everything(), std::vector<std::string>{"+3 boards: 3 done"});
  const std::size_t folded = bench.written();
  EXPECT_GT(folded, before);
  bench.clock.advance(seconds(1));
  bench.refresh();
  EXPECT_EQ(bench.written(), folded);
}

// A station that runs all day lets go of the rows it folded for good: the block still counts every
// board on its folded line, and after the block only the latest messages are said again, the
// others counted.
TEST(CliBlock, StationKeepsNoRowsOfBoardsFoldedLongAgo) {
  Bench bench({80, 24}, seconds(30));
  constexpr std::size_t Boards = 300;  // every other one fails, more than the messages kept
  std::size_t mostRows = 0, mostMessages = 0;
  for (std::size_t k = 0; k < Boards; ++k) {
    const std::size_t row = bench.plug("sim-" + std::to_string(k % 4), "SIM-" + std::to_string(k));
    bench.send(row, 50, 50);
    bench.end(row, k % 2 == 1);
    bench.clock.advance(seconds(9));
    bench.refresh();
    mostRows = std::max(mostRows, bench.kept().rows);
    mostMessages = std::max(mostMessages, bench.kept().deferred);
  }
  EXPECT_LE(mostRows, 4u);  // the boards that ended within the last 30 s
  EXPECT_LE(mostMessages, StationReport::DeferredKept + mostRows);
  bench.clock.advance(seconds(30));
  bench.refresh();
  EXPECT_EQ(bench.kept().rows, 0u);
  EXPECT_EQ(bench.screen().everything().back(), "+300 boards: 150 report-failed, 150 done");

  bench.summary({});
  const auto saying = [lines = bench.screen().everything()](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_EQ(saying(": The board refused a report."), StationReport::DeferredKept);
  EXPECT_EQ(saying("50 earlier messages about boards are not repeated"), 1);
  EXPECT_EQ(saying("sim-2: The board refused a report."), 50);  // of the latest 100 failures
}

// One board's progress line, redrawn in place, is cut to the terminal's width rather than wrap
// onto a new line at every redraw.
TEST(CliBlock, OneBoardsLineFitsTheTerminalsWidth) {
  std::ostringstream err;
  Console console(err, false, [] { return std::optional(TerminalSize{40, 24}); });
  ManualClock clock;
  ProgressLine line(console, clock, ProgressStyle::InPlace);
  line.started(2000);
  for (std::size_t sent = 1; sent <= 2000; ++sent) {
    clock.advance(std::chrono::milliseconds(1));
    line.sent(sent, 2000);
  }
  line.finish();
  TerminalScreen screen(40, 24);
  screen.write(err.str());
  EXPECT_EQ(screen.wraps(), 0u);
  EXPECT_EQ(screen.everything(),
            std::vector<std::string>{"100%  2000/2000 records  40.0 kB/s  0:0"});
}

}  // namespace
}  // namespace hidfw::cli::testing
