#pragma once

#include <filesystem>
#include <vector>

namespace hidfw {

// The folder that holds the running program's executable (ProgramFolderPosix.cpp,
// ProgramFolderWindows.cpp).
std::filesystem::path programFolder();

// Where the firmware images are looked for by name, in this order: the program's folder, then the
// user's own folder, then the one the administrator keeps. The first folder holding the name wins.
// On POSIX systems those are imageFolders() of the environment; on Windows the user's folder is
// %LOCALAPPDATA%\hidfw and the administrator's %ProgramData%\hidfw.
std::vector<std::filesystem::path> defaultImageFolders();

// The POSIX folders from the given values: the user's is $XDG_DATA_HOME/hidfw, by default
// ~/.local/share/hidfw, the administrator's /usr/local/share/hidfw. `xdgDataHome` and `home` as
// the environment has them (null when unset). A relative or empty XDG_DATA_HOME counts as unset;
// without a usable home there is no user's folder.
std::vector<std::filesystem::path> imageFolders(const std::filesystem::path& program,
                                                const char* xdgDataHome, const char* home);

}  // namespace hidfw
