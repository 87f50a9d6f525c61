#pragma once

// Reading a small settings file whole (the slots file, the image manifest, a simulated scenario)
// without being held up: a FIFO, a device or a folder in its place is refused at once, and so is a
// file too large to be one, rather than waited on or read for ever.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace hidfw {

inline constexpr std::size_t SettingsFileMaxBytes = 1 << 20;

// The file's bytes, or nullopt with `why` set to the end of a sentence ("is a folder", "cannot be
// read: Permission denied", ...).
std::optional<std::string> readSettingsFile(const std::filesystem::path& path, std::string& why);

}  // namespace hidfw
