#pragma once

// A HidPlatform that passes every call on to another one and writes a timestamped line for each
// call and its result, for a front end's verbose mode.

#include <functional>
#include <map>
#include <string>

#include "device/Clock.h"
#include "device/HidPlatform.h"

namespace hidfw {

class LoggingPlatform final : public HidPlatform {
 public:
  enum class Detail {
    // Every call, except that of the feature reports sent on one handle only the first is shown;
    // the others are counted and the count is shown when the handle is closed. Failures always.
    Calls,
    // Every call, every report included.
    EveryCall,
  };
  // Receives one finished line at a time, without a line break.
  using Sink = std::function<void(const std::string& line)>;

  // Times are shown in seconds since this platform was made, as `clock` tells them.
  LoggingPlatform(HidPlatform& inner, const Clock& clock, Detail detail, Sink sink);

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode, PlatformHandle& out) override;
  ApiResult close(PlatformHandle handle) override;
  ApiResult getAttributes(PlatformHandle handle, HidAttributes& out) override;
  ApiResult getReportDescriptor(PlatformHandle handle, std::vector<std::uint8_t>& out) override;
  ApiResult sendFeatureReport(PlatformHandle handle, std::span<const std::uint8_t> report) override;
  ApiResult getString(PlatformHandle handle, DeviceString which, std::u16string& out) override;

 private:
  // "[  12.345] <call> -> <outcome, or the failure>"
  void log(const std::string& call, const ApiResult& result, const std::string& outcome);
  void line(const std::string& text);

  HidPlatform& m_inner;
  const Clock& m_clock;
  const Clock::Duration m_start;
  const Detail m_detail;
  const Sink m_sink;
  // Per open handle: successful reports sent since it was opened.
  std::map<PlatformHandle, std::size_t> m_reportsSent;
};

}  // namespace hidfw
