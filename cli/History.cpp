/*
 * Records board outcomes as JSON lines in a file that may be renamed or deleted while the program
 * runs. historyClash() and openHistory() judge the path and return an error text, empty when all
 * is well. historyLine() makes a line and HistoryFile::append() writes it, reopening the file
 * where needed. ImageDigestListener notes the size and SHA-256 of the image bytes while passing
 * each call on to the listener it wraps.
 */
#include "cli/History.h"

#include <chrono>
#include <cstdio>
#include <utility>
#include <nlohmann/json.hpp>

#include "cli/ImagePins.h"
#include "cli/Text.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// "2026-12-22T09:30:01.250Z". The system clock counts from 1970 in UTC without leap seconds on
// every system, so the calendar is plain arithmetic.
std::string utcNow() {
  using namespace std::chrono;
  // Cut to milliseconds first, so that the time of day left after taking off the date has
  // three-digit subseconds: 09:30:01.250 gives 9, 30, 1 and 250.
  const auto now = floor<milliseconds>(system_clock::now());
  const auto today = floor<days>(now);
  const year_month_day date{today};
  const hh_mm_ss time{now - today};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return text;
}

}  // namespace

std::string historyLine(const BoardOutcome& outcome, Flow flow) {
  nlohmann::json line = {
      {"schema", JsonSchemaVersion},
      {"time", utcNow()},
      {"host", hostName()},
      {"command", flow == Flow::Upgrade ? "upgrade" : "load"},
  };
  line.update(outcomeJson(outcome));
  // Both keys are written even when no image was sent, with null as their value.
  const std::optional<SentImage>& sent = outcome.sentImage;
  line["imageSize"] = sent ? nlohmann::json(sent->size) : nlohmann::json(nullptr);
  line["imageSha256"] = sent ? nlohmann::json(sent->sha256) : nlohmann::json(nullptr);
  return jsonLine(line) + "\n";
}

// A file that could not be opened again at its path is tried again at the next line.
bool HistoryFile::append(std::string_view line) {
  // Asked before emplace() below replaces the object that knows the answer.
  const bool moved = m_file->ok() && m_file->movedAway();
  if (!m_file->ok() || moved) {
    m_file.emplace(m_path, /*throughLink=*/!moved);
    m_reopened = m_file->ok();
  }
  // Once a wait for the lock has timed out, later lines try without waiting, so a lock held for
  // long costs the wait once and not at every line. The next line that is written, or fails for
  // another reason, brings the wait back.
  const bool written = m_file->appendWhole(line, m_lockKept ? std::chrono::milliseconds(0) : m_lockWait);
  m_lockKept = !written && m_file->lockTimedOut();
  if (written) return true;
  m_lost = true;
  return false;
}

bool HistoryFile::append(std::string_view line, Console& console) {
  // Read before append() sets m_lost, or the first loss would look like a later one and go
  // unreported.
  const bool firstLoss = !m_lost;
  const bool written = append(line);
  if (std::exchange(m_reopened, false))
    console.error("The history file " + printable(m_path.string()) +
                  " was renamed or deleted; the lines from here on go to a new file of that name.");
  if (!written && firstLoss) console.error(appendFailedText());
  return written;
}

std::string HistoryFile::appendFailedText() const {
  return "The history line could not be written to " + printable(m_path.string()) + ": " +
         m_file->error() + ".";
}

std::string historyClash(const std::filesystem::path& path,
                         const std::vector<std::filesystem::path>& inputs) {
  std::error_code ec;
  // A character device, such as a terminal or /dev/null, is accepted without the checks below.
  if (std::filesystem::is_character_file(path, ec)) return {};
  const std::string named = "The history file " + printable(path.string());
  // equivalent() compares the files themselves, so another path or a link to the same file is
  // found. When it fails, as for a history file that does not exist yet, it gives false and the
  // input is passed over.
  for (const std::filesystem::path& input : inputs)
    if (std::filesystem::equivalent(path, input, ec))
      return named + " is a file the run reads an image or the manifest from (" +
             printable(input.string()) + "); give --log a file of its own.";
  if (const int stream = ownStreamAt(path))
    return named + " is the program's own standard " + (stream == 1 ? "output" : "error") +
           ", whose writes would go over its lines; give --log a file of its own.";
  return {};
}

std::string openHistory(const std::optional<std::string>& path,
                        std::optional<HistoryFile>& history) {
  // No path means no history, which is not an error: `history` is left as it was.
  if (!path) return {};
  history.emplace(pathFromUtf8(*path));
  if (history->ok()) return {};
  return "The history file " + printable(*path) + " cannot be opened: " + history->error() + ".";
}

void ImageDigestListener::stageChanged(UpdateStage stage) {
  if (m_inner) m_inner->stageChanged(stage);
}

void ImageDigestListener::waitStageReached(WaitStage stage, const WaitTimeline& timeline) {
  if (m_inner) m_inner->waitStageReached(stage, timeline);
}

void ImageDigestListener::transferStarted(std::size_t totalRecords) {
  if (m_inner) m_inner->transferStarted(totalRecords);
}

void ImageDigestListener::recordSent(std::size_t sent, std::size_t total) {
  if (m_inner) m_inner->recordSent(sent, total);
}

void ImageDigestListener::imageBytes(const std::uint8_t* bytes, std::size_t size) {
  // Without a digest the record is emptied, so that one from an earlier image cannot stand for
  // this one.
  const std::optional<std::string> sha256 = sha256Of(bytes, size);
  m_sent = sha256 ? std::optional(SentImage{size, *sha256}) : std::nullopt;
  if (m_inner) m_inner->imageBytes(bytes, size);
}

}  // namespace hidfw::cli
