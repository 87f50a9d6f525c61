/*
 * Converts text between UTF-16 and UTF-8 and turns a system error number into words, which pass
 * through the same conversion to UTF-8.
 */
#include "os/WindowsText.h"

#include <windows.h>

#include "device/DeviceStrings.h"

namespace hidfw {

std::string utf8FromWide(std::wstring_view text) {
  return utf8FromUtf16({reinterpret_cast<const char16_t*>(text.data()), text.size()});
}

std::wstring wideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  // Called with no buffer, it only counts the units needed; the second call fills a string of that
  // size. The explicit length leaves no terminator in the count.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units);
  return out;
}

std::string windowsErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD units = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A number the system has no text for, say 99999, becomes "error 99999".
  std::string out = units > 0 ? utf8FromWide({text, units}) : "error " + std::to_string(error);
  LocalFree(text);
  // Nor the full stop, which the sentences that take these words put after them.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' ||
                          out.back() == '.'))
    out.pop_back();
  return out;
}

}  // namespace hidfw
