/*
 * Finds the folder of the running executable through its /proc link, falling back to the current
 * directory.
 */
#include "update/ProgramFolder.h"

#include <system_error>

namespace hidfw {

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe.parent_path();
  return std::filesystem::current_path(ec);
}

}  // namespace hidfw
