#pragma once

// Opening an image for reading, one file per system (OpenFilePosix.cpp, OpenFileWindows.cpp).

#include <filesystem>

namespace hidfw {

// A file descriptor open for reading the file's bytes as they are, or -1 with errno set (EISDIR
// where the system cannot open a folder so). A FIFO or a device node put in the file's place
// cannot hold the caller up.
int openForReading(const std::filesystem::path& path);

}  // namespace hidfw
