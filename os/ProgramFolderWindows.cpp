#include <windows.h>

#include <cwchar>
#include <string>
#include <system_error>

#include "os/ProgramFolder.h"

namespace hidfw {
namespace {

// An absolute folder named by an environment variable, with "hidfw" under it; empty otherwise.
std::filesystem::path folderUnder(const wchar_t* variable) {
  const wchar_t* value = _wgetenv(variable);
  if (value == nullptr || *value == L'\0') return {};
  const std::filesystem::path base(value);
  return base.is_absolute() ? base / L"hidfw" : std::filesystem::path();
}

}  // namespace

std::filesystem::path programFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (got == 0) break;
    if (got < name.size()) {
      name.resize(got);
      return std::filesystem::path(name).parent_path();
    }
    if (name.size() >= 32768) break;  // longer than any Windows path
    name.resize(name.size() * 2);
  }
  std::error_code ec;
  return std::filesystem::current_path(ec);
}

// The program's folder, the user's own (%LOCALAPPDATA%\hidfw), then the one the administrator
// keeps for every user (%ProgramData%\hidfw).
std::vector<std::filesystem::path> defaultImageFolders() {
  std::vector<std::filesystem::path> folders{programFolder()};
  for (const wchar_t* variable : {L"LOCALAPPDATA", L"ProgramData"}) {
    const std::filesystem::path folder = folderUnder(variable);
    if (!folder.empty() && folder != folders.front()) folders.push_back(folder);
  }
  return folders;
}

}  // namespace hidfw
