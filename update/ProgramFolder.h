#pragma once

#include <filesystem>
#include <vector>

namespace hidfw {

// The folder that holds the running program's executable.
std::filesystem::path programFolder();

// Where the firmware images are looked for by name, in this order: the program's folder, then the
// user's own folder ($XDG_DATA_HOME/hidfw, by default ~/.local/share/hidfw), then the one the
// administrator keeps (/usr/local/share/hidfw). The first folder holding the name wins.
std::vector<std::filesystem::path> defaultImageFolders();

// The same from the given values: `xdgDataHome` and `home` as the environment has them (null when
// unset). A relative or empty XDG_DATA_HOME counts as unset; without a usable home there is no
// user's folder.
std::vector<std::filesystem::path> imageFolders(const std::filesystem::path& program,
                                                const char* xdgDataHome, const char* home);

}  // namespace hidfw
