#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hidfw {

// A path from UTF-8 text (a command-line argument as the front ends hold it). Not
// std::filesystem::path(std::string), which on Windows reads the text in the ANSI code page;
// path::string() already gives UTF-8 back there, and both are the bytes as they are on POSIX.
inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace hidfw
