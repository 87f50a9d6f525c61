#pragma once

// The history that --log keeps: one JSON line appended per board result (the time in UTC, the
// host, the board, its IDs before and after, the image with its size and SHA-256, the records, the
// time taken, the result and its message), so that a bench has one record of every board it
// touched. Several runs may append to the same file at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Outcome.h"
#include "os/HistorySystem.h"
#include "update/JobListener.h"
#include "update/UpdateResult.h"

namespace hidfw::cli {

class HistoryFile {
 public:
  // Opens `path` for appending, creating it when it is not there; error() says why it could not.
  // Another run's lock on the file is waited for up to `lockWait` per line.
  explicit HistoryFile(const std::filesystem::path& path,
                       std::chrono::milliseconds lockWait = AppendOnlyFile::DefaultLockWait)
      : m_path(path), m_lockWait(lockWait) {
    m_file.emplace(path);
  }

  bool ok() const { return m_file->ok(); }
  const std::string& error() const { return m_file->error(); }
  const std::filesystem::path& path() const { return m_path; }

  // Appends one line (with its line break) in one write to the end of the file and flushes it to
  // the disk: a line is there whole or not at all, whatever happens to this process after. When
  // the path no longer names the file (renamed or deleted, as log rotation does), the file is
  // opened again at its path first. When a line was lost because another process kept the lock
  // past its wait, the lines after it do not wait for the lock until one is written again, so
  // that a holder that never lets go costs one wait, not one per line. False when the line could
  // not be written.
  bool append(std::string_view line);
  // append(), saying on `console` that the file was opened again at its path, and why the first
  // line that was lost could not be written.
  bool append(std::string_view line, Console& console);
  // False once a line given to append() could not be written.
  bool linesWritten() const { return !m_lost; }

 private:
  std::string appendFailedText() const;

  std::filesystem::path m_path;
  std::chrono::milliseconds m_lockWait;
  std::optional<AppendOnlyFile> m_file;
  bool m_reopened = false;
  bool m_lockKept = false;  // by another process, past the wait of the last line
  std::atomic<bool> m_lost{false};
};

// The history line of one board's result, with its line break; its time is now.
std::string historyLine(const BoardOutcome& outcome, Flow flow);

// The sentence that says why the file at `path` cannot be the history, or empty: it is one of
// `inputs` (an image, the manifest), which its lines would be appended to, or the file that is the
// program's own standard output or error, whose writes would go over its lines. A terminal or
// /dev/null may be both.
std::string historyClash(const std::filesystem::path& path,
                         const std::vector<std::filesystem::path>& inputs);

// Opens the history file at `path`, if one is given, into `history`; the sentence that says why
// it cannot be opened, or empty.
std::string openHistory(const std::optional<std::string>& path,
                        std::optional<HistoryFile>& history);

// Takes the SHA-256 and the size of the image the transfer sends (the bytes it checked and holds),
// and passes every call on to the listener it wraps (which may be none), after it has them: the
// history's digest is of the bytes the board was sent, whatever the image's path names by then.
class ImageDigestListener final : public JobListener {
 public:
  explicit ImageDigestListener(JobListener* inner) : m_inner(inner) {}

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  void waitStageReached(WaitStage stage, const WaitTimeline& timeline) override;
  void imageBytes(const std::uint8_t* bytes, std::size_t size) override;

  // The image the transfer sends, from its stage Transferring on: nothing when no transfer began
  // (or the system could not take the digest).
  const std::optional<SentImage>& sentImage() const { return m_sent; }

 private:
  JobListener* m_inner;
  std::optional<SentImage> m_sent;
};

}  // namespace hidfw::cli
