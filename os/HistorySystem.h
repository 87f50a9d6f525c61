#pragma once

// What the history needs from the operating system, one file per system (HistorySystemPosix.cpp,
// HistorySystemWindows.cpp): a file that is only ever appended to, the computer's name, and
// SHA-256.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hidfw::cli {

// A file opened for appending only, created when it is not there, that other processes may
// append to at the same time. Opening never waits: only a regular file or a character device
// (a terminal, /dev/null) that takes writes is taken; a FIFO, a socket or a folder is refused.
class AppendOnlyFile {
 public:
  // With `throughLink` false, a symbolic link at `path` is refused rather than followed (POSIX):
  // for a file opened again at its path after it was moved away, where anyone who may write the
  // folder could have put one.
  explicit AppendOnlyFile(const std::filesystem::path& path, bool throughLink = true);
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  bool ok() const { return m_handle != -1; }
  // Why the file could not be opened, or why the last text could not be appended.
  const std::string& error() const { return m_error; }

  // Writes `text` in one call at the end of the file, wherever others have taken that end to,
  // and flushes it to the disk: it is there whole or not at all, whatever happens to this process
  // after. A write that took only part of it (a full disk) is taken back by cutting the file to
  // where its end was. Other runs of the program that share the file hold its lock while they
  // append: it is waited for no longer than `lockWait` (on POSIX; Windows has none), then the
  // text is not written (lockTimedOut()). False when it could not be written.
  bool appendWhole(std::string_view text, std::chrono::milliseconds lockWait = DefaultLockWait);
  // The last appendWhole() failed because another process kept the file's lock past its wait.
  bool lockTimedOut() const { return m_lockTimedOut; }

  static constexpr std::chrono::milliseconds DefaultLockWait{5000};

  // True when the path no longer names the file open here: it was renamed or deleted, as log
  // rotation does. Never on Windows, where a file open here cannot be renamed or deleted.
  bool movedAway() const;

 private:
  std::filesystem::path m_path;
  // The file descriptor (POSIX) or HANDLE (Windows); -1, which is also Windows'
  // INVALID_HANDLE_VALUE, when the file is not open.
  std::intptr_t m_handle = -1;
  bool m_regular = false;  // a file on a disk, which is flushed (a device is not)
  bool m_lockTimedOut = false;
  std::string m_error;
};

// Which of the program's own streams, standard output (1) or standard error (2), the file at
// `path` is; 0 when neither (always on Windows, where a file opened by name is never the
// console's).
int ownStreamAt(const std::filesystem::path& path);

// The computer's name as UTF-8; empty when the system does not give it.
std::string hostName();

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const std::uint8_t* bytes, std::size_t size);
  // The digest of everything given to update(); nothing when the system's hash failed.
  std::optional<Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace hidfw::cli
