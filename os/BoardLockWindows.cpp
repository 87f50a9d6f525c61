#include "os/BoardLock.h"

#include <windows.h>


#include "os/WindowsText.h"

namespace hidfw {

std::filesystem::path boardLockFolder() { return {}; }

// A mutex named after the board in this session's namespace: the first run to make it holds it.
BoardLock::Taken BoardLock::take(const std::filesystem::path&, std::string_view key) {
  const std::wstring name = L"Local\\" + wideFromUtf8(boardLockName(key));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return {};  // no lock to be had here
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return {nullptr, "another program on this computer"};
  }
  return {std::unique_ptr<BoardLock>(new BoardLock(reinterpret_cast<std::intptr_t>(mutex))), {}};
}

BoardLock::~BoardLock() { CloseHandle(reinterpret_cast<HANDLE>(m_handle)); }

}  // namespace hidfw
