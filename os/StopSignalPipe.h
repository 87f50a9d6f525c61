#pragma once

// SIGINT, SIGTERM and SIGHUP as a byte on a pipe, for an event loop to watch (POSIX only;
// StopSignalPipePosix.cpp). The handler only writes a byte to the pipe and is reset by the first
// signal, so that a second one ends the program at once, as it does for hidfw-cli. One object at
// a time installs the handler; destroying it restores what was there before.

#include <signal.h>

#include <array>

namespace hidfw {

class StopSignalPipe {
 public:
  StopSignalPipe();
  ~StopSignalPipe();
  StopSignalPipe(const StopSignalPipe&) = delete;
  StopSignalPipe& operator=(const StopSignalPipe&) = delete;

  // False when no pipe could be made: the signals then keep their default action.
  bool installed() const { return m_readEnd != -1; }
  // Readable when a signal has arrived; -1 when not installed.
  int readEnd() const { return m_readEnd; }
  // Takes what has arrived, so that the read end waits for the next signal.
  void drain();

 private:
  int m_readEnd = -1;
  int m_writeEnd = -1;
  std::array<struct sigaction, 3> m_previous{};
};

}  // namespace hidfw
