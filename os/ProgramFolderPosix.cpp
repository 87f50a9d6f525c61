/*
 * Finds the executable's folder through /proc and passes it, with the environment's values, to
 * imageFolders().
 */
#include <cstdlib>
#include <system_error>

#include "os/ProgramFolder.h"

namespace hidfw {

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  // If this fails too, the path is empty and imageFolders() leaves it out.
  return std::filesystem::current_path(ec);
}

std::vector<std::filesystem::path> defaultImageFolders() {
  return imageFolders(programFolder(), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

}  // namespace hidfw
