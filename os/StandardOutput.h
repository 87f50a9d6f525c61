#pragma once

// Standard output on POSIX (StandardOutputPosix.cpp), written to its file descriptor with poll()
// rather than through stdio: a reader that takes nothing (a full pipe, a stopped journal behind
// a service's standard output) holds a write up for as long as the run goes on, but once a stop
// was asked for, for no longer than `afterStop`. A write given up on is lost: the stream fails as
// for a closed pipe, and what it held is let go of. One thread writes to it at a time.

#include <chrono>
#include <functional>
#include <optional>
#include <streambuf>
#include <string>

namespace hidfw {

class StandardOutputBuffer final : public std::streambuf {
 public:
  StandardOutputBuffer(int fd, std::function<bool()> stopRequested,
                       std::chrono::milliseconds afterStop);
  ~StandardOutputBuffer() override;
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool sendPending();
  bool writable();

  int m_fd;
  std::function<bool()> m_stopRequested;
  std::chrono::milliseconds m_afterStop;
  std::optional<std::chrono::steady_clock::time_point> m_giveUpAt;  // once a stop was seen
  bool m_inPieces;  // a pipe, socket or terminal: written a piece at a time, each one waited for
  std::string m_pending;
};

}  // namespace hidfw
