/*
 * Reads a regular file whole through one descriptor, up to a size limit, and gives the reason in
 * `why` when it refuses.
 */
#include "os/SettingsFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/OpenFile.h"

namespace hidfw {

std::optional<std::string> readSettingsFile(const std::filesystem::path& path, std::string& why) {
  std::error_code ec;
  // A failed lookup also yields false here, so a missing file goes on to openForReading(), whose
  // errno explains it.
  if (std::filesystem::is_directory(path, ec)) {
    why = "is a folder";
    return std::nullopt;
  }
  const int fd = openForReading(path);
  if (fd < 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::string contents;
  struct stat st {};
  // Asks the open descriptor, not the path, so a file swapped since the folder check is still
  // judged by what will be read.
  if (::fstat(fd, &st) != 0) {
    why = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
  } else {
    char buffer[8192];
    for (;;) {
      const auto n = ::read(fd, buffer, static_cast<unsigned>(sizeof buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        ::close(fd);
        return contents;
      }
      contents.append(buffer, static_cast<std::size_t>(n));
      // Checked after each block: exactly 1 MiB passes, and at most 8192 bytes beyond it are ever
      // held.
      if (contents.size() > SettingsFileMaxBytes) {
        why = "is larger than " + std::to_string(SettingsFileMaxBytes >> 20) + " MiB";
        break;
      }
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace hidfw
