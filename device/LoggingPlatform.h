#pragma once

// A HidPlatform that passes every call on to another one and writes a timestamped line for each
// call and its result, for a front end's verbose mode. The devices it opens wrap those of the
// other platform and log their calls the same way; each is named "handle N" in the log, numbered
// in the order of opening.

#include <functional>
#include <memory>
#include <string>

#include "device/Clock.h"
#include "device/HidPlatform.h"

namespace hidfw {

class LoggingPlatform final : public HidPlatform {
 public:
  enum class Detail {
    // Every call, except that of the feature reports sent on one device only the first is shown;
    // the others are counted and the count is shown when the device is closed. Failures always.
    Calls,
    // Every call, every report included.
    EveryCall,
  };
  // Receives one finished line at a time, without a line break.
  using Sink = std::function<void(const std::string& line)>;

  // Times are shown in seconds since this platform was made, as `clock` tells them.
  LoggingPlatform(HidPlatform& inner, const Clock& clock, Detail detail, Sink sink);

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override;
  std::unique_ptr<DeviceChanges> watchChanges() override { return m_inner.watchChanges(); }

 private:
  friend class LoggingDevice;
  // "[  12.345] <call> -> <outcome, or the failure>"
  void log(const std::string& call, const ApiResult& result, const std::string& outcome);
  void line(const std::string& text);

  HidPlatform& m_inner;
  const Clock& m_clock;
  const Clock::Duration m_start;
  const Detail m_detail;
  const Sink m_sink;
  std::size_t m_opened = 0;
};

}  // namespace hidfw
