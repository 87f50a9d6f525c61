#pragma once

// Windows' wide strings to and from UTF-8, and the system's words for its error numbers.

#include <string>
#include <string_view>

namespace hidfw {

std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

// The system's own words for an error number (GetLastError), without the full stop and line end
// it puts after them (as strerror gives them), for a sentence to take.
std::string windowsErrorText(unsigned long error);

}  // namespace hidfw
