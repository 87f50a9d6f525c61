#pragma once

// A lock on one board for the whole of its job, its restart included, shared by every run of the
// programs on this computer (two users at one bench, a station and a window), so that no two of
// them ever drive the same board at once. One file per board in a folder every user may write
// (/run/lock on POSIX), held with flock and naming the process that holds it; a named mutex of the
// session on Windows (BoardLockPosix.cpp, BoardLockWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace hidfw {

class BoardLock {
 public:
  // What taking the lock gave: the lock; or none and `heldBy` naming who holds it ("process
  // 1234"); or neither, where no lock can be had here (the folder missing or read-only in a
  // sandbox): the run goes on without one.
  struct Taken {
    std::unique_ptr<BoardLock> lock;
    std::string heldBy;
  };

  // The lock on the board known as `key` (its port, else its serial number), taken at once or not
  // at all, in `folder` (POSIX; unused on Windows).
  static Taken take(const std::filesystem::path& folder, std::string_view key);

  ~BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;

 private:
  explicit BoardLock(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t m_handle;  // the file descriptor (POSIX) or the mutex's HANDLE (Windows)
};

// Where the programs keep their boards' locks on this system.
std::filesystem::path boardLockFolder();

// `key` with every character but letters, digits, '.', '-' and '_' written as '_' and its code
// in hex, so that it is a file's or an object's name and two keys never share one.
std::string boardLockName(std::string_view key);

}  // namespace hidfw
