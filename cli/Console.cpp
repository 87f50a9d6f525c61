#include "cli/Console.h"

#include <algorithm>
#include <ostream>

namespace hidfw::cli {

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
  std::string shown = "\r" + text;
  // Blank out what is left of a longer previous line.
  if (text.size() < m_inPlaceWidth) shown.append(m_inPlaceWidth - text.size(), ' ');
  m_err << shown << std::flush;
  m_inPlaceWidth = std::max({m_inPlaceWidth, text.size(), std::size_t{1}});
}

void Console::progressBlock(const std::vector<std::string>& lines) {
  const std::lock_guard lock(m_mutex);
  if (m_quiet || lines.empty()) return;
  endInPlace();
  // Up to the first line of the block drawn last, then each line rewritten and cleared to its end.
  std::string shown = m_blockHeight ? "\x1b[" + std::to_string(m_blockHeight) + "A" : "";
  for (const std::string& text : lines) shown += "\r" + text + "\x1b[K\n";
  m_err << shown << std::flush;
  m_blockHeight = lines.size();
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
