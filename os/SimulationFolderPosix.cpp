/*
 * Answers the simulation's process and folder questions with direct POSIX calls.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/SimulationFolder.h"

namespace hidfw::sim {

ProcessId currentProcessId() { return static_cast<ProcessId>(getpid()); }

bool processGone(ProcessId pid) {
  const auto asked = static_cast<pid_t>(pid);
  // kill() takes 0 and negative numbers as process groups, and a number too big for pid_t would be
  // cut to another process's ID.
  if (asked <= 0 || static_cast<ProcessId>(asked) != pid) return false;
  return kill(asked, 0) == -1 && errno == ESRCH;
}

bool ownFolder(const std::filesystem::path& path) {
  struct stat st {};
  // lstat does not follow a link, so a link to a folder fails S_ISDIR.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent,
                                       const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the six X's in place, so `pattern` then holds the real name.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

void removeFileNow(const char* file) noexcept { unlink(file); }
void removeFolderNow(const char* folder) noexcept { rmdir(folder); }

}  // namespace hidfw::sim
