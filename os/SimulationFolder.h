#pragma once

// What the simulation's image folder needs of the operating system, one file per system
// (SimulationFolderPosix.cpp, SimulationFolderWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <string>

namespace hidfw::sim {

using ProcessId = std::uint64_t;

// This process's ID.
ProcessId currentProcessId();

// True only when no process has this ID; one that may not be asked (another user's) is there.
bool processGone(ProcessId pid);

// A real folder (not a link) that belongs to this user.
bool ownFolder(const std::filesystem::path& path);

// Makes a new folder `prefix` followed by six unique characters under `parent`, readable only by
// this user; empty when that fails.
std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent,
                                       const std::string& prefix);

// Remove one file and one empty folder, with calls that may be made while the program is being
// stopped at once (async-signal-safe ones on POSIX).
void removeFileNow(const std::filesystem::path::value_type* file) noexcept;
void removeFolderNow(const std::filesystem::path::value_type* folder) noexcept;

}  // namespace hidfw::sim
