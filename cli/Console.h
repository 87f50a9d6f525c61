#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hidfw::cli {

// The size of the terminal (a console window) that standard error is, in characters.
struct TerminalSize {
  std::size_t columns = 80;
  std::size_t rows = 24;
};
// Asked at every redraw, the window's size may change while the program runs; nullopt when the
// system does not say.
using TerminalSizeQuery = std::function<std::optional<TerminalSize>()>;

// Whether the terminal named by $TERM takes no cursor moves ("dumb", or none named).
bool dumbTerminal(std::string_view term);

// Standard error as hidfw-cli writes to it: messages, the -v log, and a progress line that is
// either redrawn in place (on a terminal) or written as plain lines. A message written while an
// in-place line is showing first ends that line, so that nothing is written over. Every call may
// come from any thread: each line goes out whole.
class Console {
 public:
  Console(std::ostream& err, bool quiet, TerminalSizeQuery size = {})
      : m_err(err), m_quiet(quiet), m_size(std::move(size)) {}

  bool quiet() const { return m_quiet; }
  // The terminal's size as it is now; 80 by 24 when it is not known.
  TerminalSize terminalSize() const;

  // What is going on; left out with -q.
  void info(const std::string& text);
  // What went wrong and what to do next; always written.
  void error(const std::string& what, const std::string& next = {});
  // One line of the -v log; written whenever the log is on.
  void log(const std::string& text);
  // Redraws the in-place line, cut to the terminal's width (left out with -q).
  void progressInPlace(const std::string& text);
  // Redraws a block of in-place lines, one per board, over the block drawn last (left out with -q);
  // nothing is written when the block showing is the same.
  void progressBlock(const std::vector<std::string>& lines);
  // Ends the in-place line, if one is showing; a block drawn last stays as it is.
  void endProgress();
  // Ends the current line, whatever it holds (e.g. the ^C a terminal echoed).
  void newLine();

 private:
  void line(const std::string& text);
  void endInPlace();

  std::mutex m_mutex;
  std::ostream& m_err;
  bool m_quiet;
  TerminalSizeQuery m_size;
  std::size_t m_inPlaceWidth = 0;  // 0: no in-place line is showing
  std::size_t m_blockHeight = 0;   // lines of the block drawn last, 0 when there is none below
  std::vector<std::string> m_block;  // the block drawn last
};

// Flushes `out` (standard output); false, with an error on `console`, when `what` was written to
// it (or would have been) and is lost: standard output is closed, full or broken.
bool outputWritten(std::ostream& out, Console& console, const std::string& what);

}  // namespace hidfw::cli
