// The history's file, host name and SHA-256 on Windows: a handle that may only append, the
// computer's DNS host name, and SHA-256 from the system's own cryptography (bcrypt.dll).

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/HistorySystem.h"
#include "os/WindowsText.h"

namespace hidfw::cli {
namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Whether the file is empty or its last byte is a line break (true when it cannot be read).
bool endsWithLineBreak(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart == 0) return true;
  const ULONGLONG last = static_cast<ULONGLONG>(size.QuadPart) - 1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(last);
  at.OffsetHigh = static_cast<DWORD>(last >> 32);
  char byte = '\n';
  DWORD got = 0;
  return !ReadFile(file, &byte, 1, &got, &at) || got != 1 || byte == '\n';
}

}  // namespace

// FILE_APPEND_DATA without FILE_WRITE_DATA: the system puts every write at the end of the file;
// FILE_READ_DATA too where it may, to see whether its last line ends with a line break.
// Opening a pipe's name does not wait for its other end; a pipe is refused once open.
AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path, bool) : m_path(path) {
  const auto open = [&path](DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(FILE_APPEND_DATA | FILE_READ_DATA);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = open(FILE_APPEND_DATA);
  static_assert(sizeof(HANDLE) == sizeof(std::intptr_t));
  if (file == INVALID_HANDLE_VALUE) {
    m_error = windowsErrorText(GetLastError());
    return;
  }
  const DWORD type = GetFileType(file);
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    m_error = "it is neither a regular file nor a device";
    CloseHandle(file);
    return;
  }
  m_handle = reinterpret_cast<std::intptr_t>(file);
  m_regular = type == FILE_TYPE_DISK;
}

AppendOnlyFile::~AppendOnlyFile() {
  if (ok()) CloseHandle(handleOf(m_handle));
}

// A handle that may only append cannot cut the file back, but the system does not take part of
// a write to a file on a disk: a full disk fails the whole WriteFile.
// There is no lock to wait for.
bool AppendOnlyFile::appendWhole(std::string_view text, std::chrono::milliseconds /*lockWait*/) {
  if (!ok()) return false;
  // A file whose last line has no line break gets one first, so that this line is not glued to it.
  std::string joined;
  if (m_regular && !endsWithLineBreak(handleOf(m_handle))) {
    joined.append("\n").append(text);
    text = joined;
  }
  DWORD written = 0;
  if (!WriteFile(handleOf(m_handle), text.data(), static_cast<DWORD>(text.size()), &written,
                 nullptr) ||
      (m_regular && !FlushFileBuffers(handleOf(m_handle)))) {
    m_error = windowsErrorText(GetLastError());
    return false;
  }
  if (written == text.size()) return true;
  m_error = "it took only " + std::to_string(written) + " of " + std::to_string(text.size()) +
            " bytes";
  return false;
}

// Opened without FILE_SHARE_DELETE, the file cannot be renamed or deleted while it is open here.
bool AppendOnlyFile::movedAway() const { return false; }

std::string hostName() {
  DWORD units = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &units);
  std::wstring name(units, L'\0');
  if (units == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &units)) return {};
  name.resize(units);
  return utf8FromWide(name);
}

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> hashObject;  // the hash's working memory, which Windows 7 wants from us
  bool failed = false;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
  State& s = *m_state;
  DWORD objectSize = 0;
  ULONG got = 0;
  s.failed = !BCRYPT_SUCCESS(
                 BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
             !BCRYPT_SUCCESS(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH,
                                               reinterpret_cast<PUCHAR>(&objectSize),
                                               sizeof objectSize, &got, 0));
  if (s.failed) return;
  s.hashObject.resize(objectSize);
  s.failed = !BCRYPT_SUCCESS(
      BCryptCreateHash(s.algorithm, &s.hash, s.hashObject.data(), objectSize, nullptr, 0, 0));
}

Sha256::~Sha256() {
  if (m_state->hash != nullptr) BCryptDestroyHash(m_state->hash);
  if (m_state->algorithm != nullptr) BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
}

void Sha256::update(const std::uint8_t* bytes, std::size_t size) {
  State& s = *m_state;
  while (!s.failed && size > 0) {
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    s.failed = !BCRYPT_SUCCESS(BCryptHashData(s.hash, const_cast<PUCHAR>(bytes), part, 0));
    bytes += part;
    size -= part;
  }
}

std::optional<Sha256::Digest> Sha256::finish() {
  State& s = *m_state;
  Digest digest;
  if (s.failed || !BCRYPT_SUCCESS(BCryptFinishHash(s.hash, digest.data(),
                                                   static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

int ownStreamAt(const std::filesystem::path&) { return 0; }

}  // namespace hidfw::cli
