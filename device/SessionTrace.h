#pragma once

// A session trace: every call a program made on its HidPlatform, with what each call answered, one
// JSON object per line (JSON Lines). The first line says what made it (program, version, system,
// the boards the build accepts) and how the reports are kept; each line after it is one call, in
// the order the calls were made. The README describes the format.

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <cstdio>
#include <optional>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/AcceptedDevices.h"

namespace hidfw::trace {

// The version of the format; a trace of another version is not replayed.
inline constexpr int Schema = 1;

enum class ReportData {
  Bytes,   // each feature report's bytes
  Sha256,  // each feature report's length and SHA-256 only: for images that may not be shared
};

// The SHA-256 of some bytes as 64 lower-case hexadecimal digits; empty when it could not be made.
// Given by the front end, which has the system's hash.
using Digest = std::function<std::string(std::span<const std::uint8_t>)>;

// "00b0071d": two lower-case hexadecimal digits a byte.
std::string hexBytes(std::span<const std::uint8_t> bytes);

// The first line of a trace.
struct TraceHeader {
  std::string program;                 // "hidfw-cli", "hidfw"
  std::string version;                 // the program's version
  std::string system;                  // systemDescription() where it was recorded
  std::vector<std::string> arguments;  // the command line after the program's name
  ReportData reports = ReportData::Bytes;
  AcceptedDevices accepted;
};

// This system in a few words, e.g. "Linux 6.1.0-18-amd64 x86_64".
std::string systemDescription();

// A file that a trace is written to, a line at a time: each line goes to the system as soon as it
// is written, so that a crash keeps every line before it. Lines may come from any thread.
// A line is in the file whole or not at all: one the system took only part of (a full disk, a
// size limit) is cut off again. The first line that cannot be written ends the trace there: the
// file keeps the lines before it, and takes no more, so that it never has a gap a replay would
// trip over.
class TraceFile {
 public:
  // The first line that could not be written.
  struct Loss {
    std::size_t line = 0;  // 1 for the first line
    std::string call;      // the call the line was of; empty for the first line
    std::string error;     // why, in the system's words
  };

  // Creates the file, or empties it when it is there. Only a regular file or a device that takes
  // writes (/dev/null, a terminal) is taken: a FIFO, a socket or a folder is refused at once,
  // never waited on.
  explicit TraceFile(const std::filesystem::path& path);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  bool ok() const { return m_file != nullptr; }
  const std::string& error() const { return m_error; }
  // Writes one line (without its line break). The loss, returned once: for the first line that
  // could not be written.
  std::optional<Loss> writeLine(const std::string& line);
  // False once a line could not be written.
  bool linesWritten() const { return !m_lost; }

 private:
  std::mutex m_mutex;
  std::FILE* m_file = nullptr;
  bool m_regular = false;
  std::uintmax_t m_size = 0;  // the bytes of the whole lines written
  std::size_t m_lines = 0;
  std::atomic<bool> m_lost{false};
  std::string m_error;
  std::filesystem::path m_path;
};

}  // namespace hidfw::trace
