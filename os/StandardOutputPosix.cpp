#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/StandardOutput.h"

namespace hidfw {
namespace {

// Written out once this much is held.
constexpr std::size_t Held = 16 * 1024;
// How often a wait for the reader looks at the stop.
constexpr int SliceMs = 100;

}  // namespace

// A piece no larger than PIPE_BUF goes into a pipe that poll() says is writable without waiting;
// a regular file or a device is always ready and takes its text whole.
StandardOutputBuffer::StandardOutputBuffer(int fd, std::function<bool()> stopRequested,
                                           std::chrono::milliseconds afterStop)
    : m_fd(fd), m_stopRequested(std::move(stopRequested)), m_afterStop(afterStop) {
  struct stat st {};
  m_inPieces = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

StandardOutputBuffer::~StandardOutputBuffer() { sendPending(); }

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize StandardOutputBuffer::xsputn(const char* s, std::streamsize n) {
  m_pending.append(s, static_cast<std::size_t>(n));
  if (m_pending.size() >= Held && !sendPending()) return 0;
  return n;
}

int StandardOutputBuffer::sync() { return sendPending() ? 0 : -1; }

// Waits, a slice at a time, until the reader takes more; false once a stop was asked for
// `afterStop` ago.
bool StandardOutputBuffer::writable() {
  for (;;) {
    pollfd fd{m_fd, POLLOUT, 0};
    const int ready = ::poll(&fd, 1, SliceMs);
    if (ready > 0) return true;  // writable, or an error that the write will meet
    if (ready < 0 && errno != EINTR) return false;
    if (!m_stopRequested || !m_stopRequested()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!m_giveUpAt) m_giveUpAt = now + m_afterStop;
    if (now >= *m_giveUpAt) return false;
  }
}

bool StandardOutputBuffer::sendPending() {
  std::size_t sent = 0;
  while (sent < m_pending.size()) {
    if (m_inPieces && !writable()) break;
    const std::size_t piece =
        m_inPieces ? std::min<std::size_t>(m_pending.size() - sent, PIPE_BUF)
                   : m_pending.size() - sent;
    const ssize_t n = ::write(m_fd, m_pending.data() + sent, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const bool whole = sent == m_pending.size();
  m_pending.clear();  // what could not be written is lost
  return whole;
}

}  // namespace hidfw
