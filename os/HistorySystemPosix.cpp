// The history's file, host name and SHA-256 on POSIX: O_APPEND, gethostname, nettle.

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "device/HidPlatform.h"
#include "os/HistorySystem.h"

namespace hidfw::cli {
namespace {

constexpr const char* NotAFileText = "it is neither a regular file nor a device";

// Cuts the file back to where its end was before the last `written` bytes of this process went
// out, unless another writer has appended since (what it wrote is not ours to cut).
void takeBack(int fd, off_t written) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);  // O_APPEND left it just after our bytes
  struct stat st {};
  if (end < written || ::fstat(fd, &st) != 0 || st.st_size != end) return;
  if (::ftruncate(fd, end - written) == 0) ::fdatasync(fd);
}

// Takes the file's lock, trying again every few milliseconds for up to `wait` while another
// holder keeps it: true once it is had; false at once for a lock the system does not give at all.
bool lockWithin(int fd, std::chrono::milliseconds wait, bool& timedOut) {
  constexpr auto Slice = std::chrono::milliseconds(10);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) {
      timedOut = true;
      return false;
    }
    std::this_thread::sleep_for(Slice);
  }
}

// Whether the file is empty or its last byte is a line break.
bool endsWithLineBreak(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

std::string lockTimedOutText(std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration<double>(wait).count();
  char text[96];
  std::snprintf(text, sizeof text, "another process kept the file locked for %g s", seconds);
  return text;
}

}  // namespace

// O_NONBLOCK so that a FIFO is not waited on (with no reader it fails at once with ENXIO); once
// the file is known to be a regular file or a device, writes go back to blocking.
AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path, bool throughLink)
    : m_path(path) {
  const int opening = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                    (throughLink ? 0 : O_NOFOLLOW);
  // Read as well where it may, to see whether its last line ends with a line break.
  int fd = ::open(path.c_str(), O_RDWR | opening, 0644);
  if (fd == -1 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | opening, 0644);
  if (fd == -1) {
    std::error_code ec;
    // ENXIO: a FIFO with no reader, or a device with nothing behind it (/dev/tty with no terminal).
    m_error = errno == ENXIO && !std::filesystem::is_character_file(path, ec) ? NotAFileText
              : errno == ELOOP && !throughLink
                  ? "it is now a symbolic link, which it is not opened again through"
                  : systemErrorText(errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    m_error = systemErrorText(errno);
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    m_error = NotAFileText;
  } else if (const int flags = ::fcntl(fd, F_GETFL);
             flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    m_error = systemErrorText(errno);
  } else {
    m_handle = fd;
    m_regular = S_ISREG(st.st_mode);
    return;
  }
  ::close(fd);
}

AppendOnlyFile::~AppendOnlyFile() {
  if (ok()) ::close(static_cast<int>(m_handle));
}

bool AppendOnlyFile::appendWhole(std::string_view text, std::chrono::milliseconds lockWait) {
  m_lockTimedOut = false;
  if (!ok()) return false;
  const int fd = static_cast<int>(m_handle);
  // Other runs of this program that share the file wait while a line goes out and, if need be,
  // is taken back, so that no one's line is cut.
  const bool locked = m_regular && lockWithin(fd, lockWait, m_lockTimedOut);
  if (m_lockTimedOut) {
    m_error = lockTimedOutText(lockWait);
    return false;
  }
  // A file whose last line has no line break (another writer cut off, an edit by hand) gets one
  // first, so that this line is not glued to it.
  std::string joined;
  if (m_regular && !endsWithLineBreak(fd)) {
    joined.reserve(text.size() + 1);
    joined.append("\n").append(text);
    text = joined;
  }
  // O_APPEND puts every write at the end.
  const ssize_t written = ::write(fd, text.data(), text.size());
  const int writeError = errno;
  bool whole = written == static_cast<ssize_t>(text.size());
  if (!whole) {
    if (written > 0) takeBack(fd, written);
    m_error = written < 0 ? systemErrorText(writeError)
                          : "it took only " + std::to_string(written) + " of " +
                                std::to_string(text.size()) + " bytes; they were taken back";
  } else if (m_regular && ::fdatasync(fd) != 0) {
    m_error = systemErrorText(errno);
    whole = false;
  }
  if (locked) ::flock(fd, LOCK_UN);
  return whole;
}

bool AppendOnlyFile::movedAway() const {
  if (!ok()) return false;
  struct stat atPath {}, open {};
  if (::stat(m_path.c_str(), &atPath) != 0) return errno == ENOENT;
  if (::fstat(static_cast<int>(m_handle), &open) != 0) return false;
  return atPath.st_dev != open.st_dev || atPath.st_ino != open.st_ino;
}

std::string hostName() {
  char name[256] = {};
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
  sha256_digest(&m_state->context, digest.size(), digest.data());
  return digest;
}

int ownStreamAt(const std::filesystem::path& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return 0;
  for (const int stream : {1, 2}) {
    struct stat own {};
    if (::fstat(stream, &own) == 0 && own.st_dev == file.st_dev && own.st_ino == file.st_ino)
      return stream;
  }
  return 0;
}

}  // namespace hidfw::cli
