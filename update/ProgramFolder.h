#pragma once

#include <filesystem>

namespace hidfw {

// The folder that holds the running program's executable (where it looks for its images).
std::filesystem::path programFolder();

}  // namespace hidfw
