// On Windows the simulation's folder is made under the user's own temporary folder (%TEMP%, in
// the user's profile), which other users cannot write into: a folder there is this user's, so
// ownFolder only makes sure that it is a real folder and not a link.

#include <windows.h>

#include <random>

#include "os/SimulationFolder.h"

namespace hidfw::sim {

ProcessId currentProcessId() { return GetCurrentProcessId(); }

bool processGone(ProcessId pid) {
  if (pid == 0 || pid > MAXDWORD) return false;
  const HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
  // A process that has ended stays openable while someone holds a handle on it.
  DWORD exitCode = 0;
  const bool ended = GetExitCodeProcess(process, &exitCode) && exitCode != STILL_ACTIVE;
  CloseHandle(process);
  return ended;
}

bool ownFolder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::filesystem::path makeUniqueFolder(const std::filesystem::path& parent,
                                       const std::string& prefix) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int k = 0; k < 6; ++k) name += letters[pick(source)];
    const std::filesystem::path folder = parent / name;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

void removeFileNow(const wchar_t* file) noexcept { DeleteFileW(file); }
void removeFolderNow(const wchar_t* folder) noexcept { RemoveDirectoryW(folder); }

}  // namespace hidfw::sim
