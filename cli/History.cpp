/*
 * Turns a board's outcome into one line of JSON and hands it, line break included, to the
 * append-only file as a single string. openHistory puts the file object into the caller's
 * optional, and append then adds the time, the host and the image's size and hash to the outcome's
 * own facts. The hash comes from sha256Hex, which feeds the image to Sha256 in blocks.
 */
#include "cli/History.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/Text.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// "2026-12-22T09:30:01.250Z". The system clock counts from 1970 in UTC without leap seconds on
// every system, so the calendar is plain arithmetic.
std::string utcNow() {
  using namespace std::chrono;
  // The clock is read once, so date and time of day agree even at midnight; rounding down keeps
  // the time between 0 and just under 24 hours.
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

bool HistoryFile::append(const BoardOutcome& outcome, Flow flow) {
  if (!ok()) return false;
  nlohmann::json line = {
      {"schema", JsonSchemaVersion},
      {"time", utcNow()},
      {"host", hostName()},
      {"command", flow == Flow::Upgrade ? "upgrade" : "load"},
  };
  line.update(outcomeJson(outcome));
  const std::filesystem::path& image = outcome.result.image;
  std::error_code error;
  // The error_code overload makes an image that is gone a null size in the line instead of an
  // exception.
  const std::uintmax_t size = image.empty() ? 0 : std::filesystem::file_size(image, error);
  line["imageSize"] = image.empty() || error ? nlohmann::json(nullptr) : nlohmann::json(size);
  const std::string digest = image.empty() ? std::string{} : sha256Hex(image);
  line["imageSha256"] = digest.empty() ? nlohmann::json(nullptr) : nlohmann::json(digest);
  return m_file.appendWhole(jsonLine(line) + "\n");
}

std::string HistoryFile::appendFailedText() const {
  return "The history line could not be written to " + printable(m_path.string()) + ".";
}

bool openHistory(const std::optional<std::string>& path, std::optional<HistoryFile>& history,
                 Console& console) {
  if (!path) return true;
  history.emplace(pathFromUtf8(*path));
  if (history->ok()) return true;
  console.error("The history file " + printable(*path) + " cannot be opened: " +
                history->error() + ".");
  return false;
}

std::string sha256Hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  Sha256 sha;
  char buffer[1 << 14];
  // The last read usually comes up short and fails, yet its bytes count: 40000 bytes arrive as
  // 16384, 16384 and 7232, the last let in by gcount().
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    sha.update(reinterpret_cast<const std::uint8_t*>(buffer),
               static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  // Reaching the end sets eofbit and failbit but not badbit, so only a real read error discards
  // the digest here.
  if (in.bad()) return {};
  const std::optional<Sha256::Digest> digest = sha.finish();
  if (!digest) return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : *digest) text += {hex[b >> 4], hex[b & 15]};
  return text;
}

}  // namespace hidfw::cli
