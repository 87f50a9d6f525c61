#include "cli/Console.h"

#include <algorithm>
#include <ostream>

namespace hidfw::cli {

void Console::line(const std::string& text) {
  endProgress();
  m_err << text << '\n' << std::flush;
}

void Console::info(const std::string& text) {
  if (!m_quiet) line(text);
}

void Console::error(const std::string& what, const std::string& next) {
  line("hidfw-cli: " + what);
  if (!next.empty()) line(next);
}

void Console::log(const std::string& text) { line(text); }

void Console::progressInPlace(const std::string& text) {
  if (m_quiet) return;
  std::string shown = "\r" + text;
  // Blank out what is left of a longer previous line.
  if (text.size() < m_inPlaceWidth) shown.append(m_inPlaceWidth - text.size(), ' ');
  m_err << shown << std::flush;
  m_inPlaceWidth = std::max({m_inPlaceWidth, text.size(), std::size_t{1}});
}

void Console::newLine() {
  m_err << '\n' << std::flush;
  m_inPlaceWidth = 0;
}

void Console::endProgress() {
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
