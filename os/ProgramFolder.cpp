/*
 * Builds the image folder list purely from the values passed in, dropping empty paths and repeats.
 */
#include "os/ProgramFolder.h"

#include <algorithm>

namespace hidfw {

std::vector<std::filesystem::path> imageFolders(const std::filesystem::path& program,
                                                const char* xdgDataHome, const char* home) {
  std::vector<std::filesystem::path> folders;
  const auto add = [&](const std::filesystem::path& folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  add(program);
  const std::filesystem::path data = xdgDataHome ? xdgDataHome : "";
  const std::filesystem::path homeFolder = home ? home : "";
  // An empty path is not absolute, so null, empty and relative values all fall through:
  // HOME=/home/u alone gives /home/u/.local/share/hidfw.
  if (data.is_absolute())
    add(data / "hidfw");
  else if (homeFolder.is_absolute())
    add(homeFolder / ".local" / "share" / "hidfw");
  add("/usr/local/share/hidfw");
  return folders;
}

}  // namespace hidfw
