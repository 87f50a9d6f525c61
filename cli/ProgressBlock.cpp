#include "cli/ProgressBlock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>

#include "cli/Text.h"

namespace hidfw::cli {
namespace {

enum Column : std::size_t { Port, Serial, State, Percent, Records, Rate, ColumnCount };
using Cells = std::array<std::string, ColumnCount>;

// Left out in this order while a row is too wide; the port and the state always stay.
constexpr std::array<Column, 4> LeftOutFirst{Rate, Records, Serial, Percent};
constexpr std::size_t Gap = 2;  // spaces between two columns
constexpr std::string_view Cut = "...";

Cells cellsOf(const ProgressBlock::Row& row) {
  Cells cells;
  cells[Port] = row.port;
  cells[Serial] = row.serial;
  cells[State] = row.state;
  if (row.total > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%3zu%%", row.sent * 100 / row.total);
    cells[Percent] = text;
    cells[Records] = std::to_string(row.sent) + "/" + std::to_string(row.total);
  }
  if (row.recordsPerSecond > 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f records/s", row.recordsPerSecond);
    cells[Rate] = text;
  }
  return cells;
}

// The end of a port, which tells the sockets of one hub apart ("...:14.0-1.2").
std::string portCut(const std::string& port, std::size_t columns) {
  if (columnsTaken(port) <= columns) return port;
  if (columns <= Cut.size() * 2) return std::string(trailingColumns(port, columns));
  return std::string(Cut) + std::string(trailingColumns(port, columns - Cut.size()));
}

// Aligned columns, as many as fit in `width`.
std::vector<std::string> table(std::vector<Cells> rows, std::size_t width) {
  std::array<std::size_t, ColumnCount> widths{};
  for (const Cells& cells : rows)
    for (std::size_t c = 0; c < ColumnCount; ++c)
      widths[c] = std::max(widths[c], columnsTaken(cells[c]));
  std::array<bool, ColumnCount> used{};
  for (std::size_t c = 0; c < ColumnCount; ++c) used[c] = widths[c] > 0;
  const auto needed = [&] {
    std::size_t total = 0, columns = 0;
    for (std::size_t c = 0; c < ColumnCount; ++c)
      if (used[c]) total += widths[c], ++columns;
    return total + (columns ? Gap * (columns - 1) : 0);
  };
  for (const Column c : LeftOutFirst)
    if (needed() > width) used[c] = false;
  if (needed() > width) {
    const std::size_t rest = width - std::min(width, needed() - widths[Port]);
    widths[Port] = std::max(rest, std::min(widths[Port], Cut.size() + 1));
    for (Cells& cells : rows) cells[Port] = portCut(cells[Port], widths[Port]);
  }
  std::vector<std::string> lines;
  for (const Cells& cells : rows) {
    std::string line;
    for (std::size_t c = 0; c < ColumnCount; ++c) {
      if (!used[c]) continue;
      if (!line.empty()) line.append(Gap, ' ');
      line += cells[c];
      line.append(widths[c] - std::min(widths[c], columnsTaken(cells[c])), ' ');
    }
    line.erase(line.find_last_not_of(' ') + 1);
    lines.emplace_back(leadingColumns(line, width));
  }
  return lines;
}

// "+12 more: 10 done, 2 sending", the states in the order of the rows.
std::string foldedLine(const std::vector<ProgressBlock::Row>& rows, const std::vector<bool>& shown,
                       std::size_t width,
                       const std::vector<std::pair<std::string, std::size_t>>& foldedBefore) {
  std::vector<std::pair<std::string, std::size_t>> states = foldedBefore;
  std::size_t folded = 0, before = 0;
  for (const auto& s : foldedBefore) before += s.second;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (shown[i]) continue;
    ++folded;
    const auto same = std::find_if(states.begin(), states.end(),
                                   [&](const auto& s) { return s.first == rows[i].state; });
    if (same == states.end())
      states.emplace_back(rows[i].state, 1);
    else
      ++same->second;
  }
  std::string line = "+";
  line += std::to_string(before + folded) + (shown.size() > folded ? " more:" : " boards:");
  for (std::size_t k = 0; k < states.size(); ++k)
    line += (k ? ", " : " ") + std::to_string(states[k].second) + " " + states[k].first;
  return std::string(leadingColumns(line, width));
}

}  // namespace

std::vector<bool> ProgressBlock::shownRows(const std::vector<Row>& rows, std::size_t height,
                                           Clock::Duration now) const {
  // A row is stale once its board ended a while ago, or a later board came on its port.
  std::vector<bool> shown(rows.size(), true);
  std::set<std::string> later;
  for (std::size_t i = rows.size(); i-- > 0;) {
    const Row& row = rows[i];
    const bool newer = !row.port.empty() && !later.insert(row.port).second;
    const bool old = m_foldEndedAfter && row.endedAt && now - *row.endedAt >= *m_foldEndedAfter;
    shown[i] = !(row.endedAt && (newer || old));
  }
  std::size_t count = static_cast<std::size_t>(std::count(shown.begin(), shown.end(), true));
  if (count == rows.size() && count <= height) return shown;
  // Rows are left out until the line that counts them fits too: those done first, those that
  // failed next, the boards still at work last; each kind the oldest first (the latest found, for
  // boards at work).
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto rank = [&](std::size_t i) { return !rows[i].endedAt ? 2 : rows[i].failed ? 1 : 0; };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    if (rank(a) == 2) return a > b;
    return *rows[a].endedAt < *rows[b].endedAt;
  });
  for (const std::size_t i : order) {
    if (count < height) break;
    if (shown[i]) shown[i] = false, --count;
  }
  return shown;
}

std::vector<std::string> ProgressBlock::lines(
    const std::vector<Row>& rows, TerminalSize size, Clock::Duration now,
    const std::vector<std::pair<std::string, std::size_t>>& foldedBefore) const {
  const std::size_t width = std::max<std::size_t>(size.columns, 2) - 1;
  const std::size_t height = std::max<std::size_t>(size.rows, 2) - 1;
  // The line that counts the rows no longer kept takes a line of the block's height too.
  const std::size_t fit = foldedBefore.empty() ? height : std::max<std::size_t>(height, 2) - 1;
  const std::vector<bool> shown = shownRows(rows, fit, now);
  std::vector<Cells> cells;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (shown[i]) cells.push_back(cellsOf(rows[i]));
  std::vector<std::string> lines = table(std::move(cells), width);
  if (lines.size() < rows.size() || !foldedBefore.empty())
    lines.push_back(foldedLine(rows, shown, width, foldedBefore));
  return lines;
}

}  // namespace hidfw::cli
