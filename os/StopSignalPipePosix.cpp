#include "os/StopSignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace hidfw {
namespace {

constexpr std::array<int, 3> Handled{SIGINT, SIGTERM, SIGHUP};

// The pipe's write end: the one thing a signal handler may reach.
std::atomic<int> wakeUpEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 1;
  // Non-blocking: when the pipe is full, a wake-up is already waiting.
  [[maybe_unused]] const ssize_t written = ::write(wakeUpEnd.load(), &byte, 1);
  errno = savedErrno;
}

}  // namespace

StopSignalPipe::StopSignalPipe() {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return;
  m_readEnd = ends[0];
  m_writeEnd = ends[1];
  wakeUpEnd.store(m_writeEnd);

  // SA_RESTART lets a call that is under way (a report) finish.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  for (std::size_t i = 0; i < Handled.size(); ++i) sigaction(Handled[i], &action, &m_previous[i]);
}

StopSignalPipe::~StopSignalPipe() {
  if (!installed()) return;
  for (std::size_t i = 0; i < Handled.size(); ++i) sigaction(Handled[i], &m_previous[i], nullptr);
  wakeUpEnd.store(-1);
  ::close(m_writeEnd);
  ::close(m_readEnd);
}

void StopSignalPipe::drain() {
  char bytes[64];
  while (::read(m_readEnd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace hidfw
