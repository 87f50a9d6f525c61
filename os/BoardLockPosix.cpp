#include "os/BoardLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace hidfw {

std::filesystem::path boardLockFolder() { return "/run/lock"; }

BoardLock::Taken BoardLock::take(const std::filesystem::path& folder, std::string_view key) {
  const std::filesystem::path path = folder / (boardLockName(key) + ".lock");
  // Every user's runs share the file: made writable by all, whatever the umask; another user's file
  // may be opened for reading only, which a flock needs no more than.
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0666);
  } else if (errno == EACCES) {
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  }
  if (fd < 0) return {};  // no lock to be had here
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    char text[32] = {};
    const ssize_t got = held ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    ::close(fd);
    if (!held) return {};
    const long pid = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    return {nullptr, pid > 0 ? "process " + std::to_string(pid) : "another process"};
  }
  if (writable) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
      const ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
      (void)ignored;
    }
  }
  return {std::unique_ptr<BoardLock>(new BoardLock(fd)), {}};
}

// Closing the file lets go of the lock; the file stays for the next run.
BoardLock::~BoardLock() { ::close(static_cast<int>(m_handle)); }

}  // namespace hidfw
