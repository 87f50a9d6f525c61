#include "cli/History.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/Text.h"
#include "device/HidPlatform.h"

namespace hidfw::cli {
namespace {

// "2026-12-22T09:30:01.250Z"
std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03lldZ", static_cast<long long>(millis));
  return text;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

bool writeWhole(int fd, const std::string& text) {
  // O_APPEND puts every write at the end; one write carries the whole line.
  const ssize_t written = ::write(fd, text.data(), text.size());
  return written == static_cast<ssize_t>(text.size()) && ::fdatasync(fd) == 0;
}

}  // namespace

HistoryFile::HistoryFile(const std::filesystem::path& path) : m_path(path) {
  m_fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (m_fd < 0) m_error = systemErrorText(errno);
}

HistoryFile::~HistoryFile() {
  if (m_fd >= 0) ::close(m_fd);
}

bool HistoryFile::append(const BoardOutcome& outcome, Flow flow) {
  if (m_fd < 0) return false;
  nlohmann::json line = {
      {"schema", JsonSchemaVersion},
      {"time", utcNow()},
      {"host", hostName()},
      {"command", flow == Flow::Upgrade ? "upgrade" : "load"},
  };
  line.update(outcomeJson(outcome));
  const std::filesystem::path& image = outcome.result.image;
  std::error_code error;
  const std::uintmax_t size = image.empty() ? 0 : std::filesystem::file_size(image, error);
  line["imageSize"] = image.empty() || error ? nlohmann::json(nullptr) : nlohmann::json(size);
  const std::string digest = image.empty() ? std::string{} : sha256Hex(image);
  line["imageSha256"] = digest.empty() ? nlohmann::json(nullptr) : nlohmann::json(digest);
  return writeWhole(m_fd, jsonLine(line) + "\n");
}

std::string HistoryFile::appendFailedText() const {
  return "The history line could not be written to " + printable(m_path.string()) + ".";
}

bool openHistory(const std::optional<std::string>& path, std::optional<HistoryFile>& history,
                 Console& console) {
  if (!path) return true;
  history.emplace(*path);
  if (history->ok()) return true;
  console.error("The history file " + printable(*path) + " cannot be opened: " +
                history->error() + ".");
  return false;
}

std::string sha256Hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  sha256_ctx context;
  sha256_init(&context);
  char buffer[1 << 14];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    sha256_update(&context, static_cast<std::size_t>(in.gcount()),
                  reinterpret_cast<const std::uint8_t*>(buffer));
    if (!in) break;
  }
  if (in.bad()) return {};
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) text += {hex[b >> 4], hex[b & 15]};
  return text;
}

}  // namespace hidfw::cli
