#pragma once

// The history that --log keeps: one JSON line appended per board result (the time in UTC, the
// host, the board, its IDs before and after, the image with its size and SHA-256, the records, the
// time taken, the result and its message), so that a bench has one record of every board it
// touched. Several runs may append to the same file at once.

#include <filesystem>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/HistorySystem.h"
#include "cli/Outcome.h"

namespace hidfw::cli {

class HistoryFile {
 public:
  // Opens `path` for appending, creating it when it is not there; error() says why it could not.
  explicit HistoryFile(const std::filesystem::path& path) : m_path(path), m_file(path) {}

  bool ok() const { return m_file.ok(); }
  const std::string& error() const { return m_file.error(); }
  const std::filesystem::path& path() const { return m_path; }

  // Appends the board's line in one write to the end of the file and flushes it to the disk: a
  // line is there whole or not at all, whatever happens to this process after. False when it
  // could not be written.
  bool append(const BoardOutcome& outcome, Flow flow);
  // What to say when append() failed.
  std::string appendFailedText() const;

 private:
  std::filesystem::path m_path;
  AppendOnlyFile m_file;
};

// Opens the history file at `path`, if one is given, into `history`; false, with the error on
// `console`, when it cannot be opened.
bool openHistory(const std::optional<std::string>& path, std::optional<HistoryFile>& history,
                 Console& console);

// The file's SHA-256 as 64 lowercase hex digits; empty when it cannot be read.
std::string sha256Hex(const std::filesystem::path& path);

}  // namespace hidfw::cli
