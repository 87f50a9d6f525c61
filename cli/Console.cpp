#include "cli/Console.h"

#include <algorithm>
#include <ostream>

#include "cli/Text.h"

namespace hidfw::cli {

bool dumbTerminal(std::string_view term) { return term.empty() || term == "dumb"; }

TerminalSize Console::terminalSize() const {
  TerminalSize size = m_size ? m_size().value_or(TerminalSize{}) : TerminalSize{};
  // What the terminal does not say (0), the default says.
  if (size.columns == 0) size.columns = TerminalSize{}.columns;
  if (size.rows == 0) size.rows = TerminalSize{}.rows;
  return size;
}

void Console::line(const std::string& text) {
  endInPlace();
  m_blockHeight = 0;  // what follows is written below the block
  m_err << text << '\n' << std::flush;
}

void Console::info(const std::string& text) {
  const std::lock_guard lock(m_mutex);
  if (!m_quiet) line(text);
}

void Console::error(const std::string& what, const std::string& next) {
  const std::lock_guard lock(m_mutex);
  line("hidfw-cli: " + what);
  if (!next.empty()) line(next);
}

void Console::log(const std::string& text) {
  const std::lock_guard lock(m_mutex);
  line(text);
}

void Console::progressInPlace(const std::string& text) {
  const std::lock_guard lock(m_mutex);
  if (m_quiet) return;
  // A line that wraps would be redrawn below its first part: it stays a column short of the edge.
  const std::size_t limit = std::max<std::size_t>(terminalSize().columns, 2) - 1;
  const std::string_view fits = leadingColumns(text, limit);
  const std::size_t width = columnsTaken(fits);
  std::string shown = "\r";
  shown += fits;
  // Blank out what is left of a longer previous line.
  if (width < m_inPlaceWidth) shown.append(std::min(m_inPlaceWidth, limit) - width, ' ');
  m_err << shown << std::flush;
  m_inPlaceWidth = std::max({m_inPlaceWidth, width, std::size_t{1}});
}

void Console::progressBlock(const std::vector<std::string>& lines) {
  const std::lock_guard lock(m_mutex);
  if (m_quiet || lines.empty() || (m_blockHeight != 0 && lines == m_block)) return;
  endInPlace();
  // Up to the first line of the block drawn last, then each line rewritten and cleared to its end.
  std::string shown = m_blockHeight ? "\x1b[" + std::to_string(m_blockHeight) + "A" : "";
  for (const std::string& text : lines) shown += "\r" + text + "\x1b[K\n";
  // The lines of a taller block drawn last are cleared, and the cursor goes back below this one.
  if (m_blockHeight > lines.size()) {
    const std::size_t left = m_blockHeight - lines.size();
    for (std::size_t k = 0; k < left; ++k) shown += "\x1b[K\n";
    shown += "\x1b[" + std::to_string(left) + "A";
  }
  m_err << shown << std::flush;
  m_blockHeight = lines.size();
  m_block = lines;
}

void Console::newLine() {
  const std::lock_guard lock(m_mutex);
  m_err << '\n' << std::flush;
  m_inPlaceWidth = 0;
}

void Console::endProgress() {
  const std::lock_guard lock(m_mutex);
  endInPlace();
}

void Console::endInPlace() {
  if (m_inPlaceWidth == 0) return;
  m_err << '\n' << std::flush;
  m_inPlaceWidth = 0;
}

bool outputWritten(std::ostream& out, Console& console, const std::string& what) {
  if (out.flush()) return true;
  console.error("The " + what + " could not be written to standard output.");
  return false;
}

}  // namespace hidfw::cli
