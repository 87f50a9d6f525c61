// The history's file, host name and SHA-256 on POSIX: O_APPEND, gethostname, nettle.

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>

#include "cli/HistorySystem.h"
#include "device/HidPlatform.h"

namespace hidfw::cli {

// The mode applies only when the file is created, and the process's umask narrows it. O_CLOEXEC
// keeps the descriptor out of programs this process starts.
AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path)
    : m_handle(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
  if (m_handle == -1) m_error = systemErrorText(errno);
}

AppendOnlyFile::~AppendOnlyFile() {
  if (ok()) ::close(static_cast<int>(m_handle));
}

bool AppendOnlyFile::appendWhole(std::string_view text) {
  if (!ok()) return false;
  const int fd = static_cast<int>(m_handle);
  // O_APPEND puts every write at the end.
  const ssize_t written = ::write(fd, text.data(), text.size());
  // A short count is a failure, and the flush is then not tried. True therefore means that
  // fdatasync has also succeeded.
  return written == static_cast<ssize_t>(text.size()) && ::fdatasync(fd) == 0;
}

std::string hostName() {
  char name[256] = {};
  // One byte less than the array is offered, so the zero at its end survives even when a long name
  // is cut without a terminator.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) { sha256_init(&m_state->context); }

Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* bytes, std::size_t size) {
  sha256_update(&m_state->context, size, bytes);
}

std::optional<Sha256::Digest> Sha256::finish() {
  static_assert(SHA256_DIGEST_SIZE == std::tuple_size_v<Digest>);
  Digest digest;
  // The nettle call reports no failure, so this version always returns a digest. It also resets
  // the context for a new hash.
  sha256_digest(&m_state->context, digest.size(), digest.data());
  return digest;
}

}  // namespace hidfw::cli
