#pragma once

// A HidPlatform that passes every call on to another one and writes each call with what it
// answered as a line of a session trace (device/SessionTrace.h), as the call returns. The devices
// it opens wrap those of the other platform and are written the same way, each as "handle N",
// numbered in the order of opening; closing one is a line too. Calls may come from several
// threads (one per board's job): each line names its thread, numbered in the order of their first
// call, and the lines go out whole, in the order the calls returned. The user's stop is a line of
// its own ("stop"), written where each thread first saw it, so that a replay stops there too.

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "device/SessionTrace.h"

namespace hidfw::trace {

class RecordingPlatform final : public HidPlatform {
 public:
  // Receives one finished line at a time, without a line break.
  using Sink = std::function<void(const std::string& line)>;

  // Writes the header at once. Each line has the time the call was made ("t", in seconds since
  // this platform was made, as `clock` tells them) and how long it took ("dt"). With
  // header.reports == Sha256, `digest` stands in for each report's bytes.
  RecordingPlatform(HidPlatform& inner, const Clock& clock, const TraceHeader& header,
                    Digest digest, Sink sink);

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override;

  // The calling thread saw that the user asked to stop: written the first time it says so.
  void stopSeen();

 private:
  friend class RecordingDevice;
  struct Line;
  // The line's time and thread are added here.
  void write(Line& line);

  HidPlatform& m_inner;
  const Clock& m_clock;
  const Clock::Duration m_start;
  const ReportData m_reports;
  const Digest m_digest;
  const Sink m_sink;
  std::mutex m_mutex;
  std::size_t m_opened = 0;
  std::map<std::uint64_t, int> m_threads;  // by threadSerial()
  std::set<std::uint64_t> m_stopped;       // the threads whose stop was written
};

}  // namespace hidfw::trace
