/*
 * Wraps another HidPlatform and reports each listing, opening, device call and closing as a
 * timestamped line to a sink. A call goes to the wrapped object first, and its result is then
 * logged and returned unchanged. Devices opened here are wrapped as well and write through the
 * platform that opened them, so that platform must outlive them. At the lower detail level a
 * device counts its successful reports and gives the total when it is destroyed.
 */
#include "device/LoggingPlatform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "device/DeviceStrings.h"

namespace hidfw {
namespace {

// The first bytes of a report, enough to tell a loader command from a record.
std::string leadingBytes(std::span<const std::uint8_t> bytes) {
  // A report of 10 bytes is shown as its first 8 in hexadecimal followed by " ...", one of exactly
  // 8 without the dots.
  constexpr std::size_t shown = 8;
  std::string text;
  for (std::size_t i = 0; i < std::min(bytes.size(), shown); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(bytes[i]));
    if (i) text += ' ';
    text += byte;
  }
  if (bytes.size() > shown) text += " ...";
  return text;
}

std::string handleName(std::size_t number) { return "handle " + std::to_string(number); }

}  // namespace

// One device of the other platform, with its calls logged.
class LoggingDevice final : public HidDevice {
 public:
  LoggingDevice(LoggingPlatform& log, std::unique_ptr<HidDevice> inner, std::size_t number)
      : m_log(log), m_inner(std::move(inner)), m_name(handleName(number)) {}
  ~LoggingDevice() override;

  ApiResult getAttributes(HidAttributes& out) override;
  ApiResult getFeatureReportLength(std::uint16_t& out) override;
  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override;
  ApiResult getString(DeviceString which, std::u16string& out) override;

 private:
  LoggingPlatform& m_log;
  std::unique_ptr<HidDevice> m_inner;
  const std::string m_name;
  // Decides whether a report is the first one to show, and supplies the total for the closing
  // line.
  std::size_t m_reportsSent = 0;  // successful reports since it was opened
};

LoggingPlatform::LoggingPlatform(HidPlatform& inner, const Clock& clock, Detail detail, Sink sink)
    : m_inner(inner),
      m_clock(clock),
      m_start(clock.now()),
      m_detail(detail),
      m_sink(std::move(sink)) {}

void LoggingPlatform::line(const std::string& text) {
  // Whole milliseconds since construction, split into seconds and a three-digit rest: 12345 ms
  // gives 12 and 345, shown as "[   12.345] ".
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%5lld.%03lld] ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  // Without a sink the line is dropped; calling an empty std::function would throw.
  if (m_sink) m_sink(stamp + text);
}

// An empty `outcome` is shown as "ok". On failure `outcome` is ignored, so callers may build it
// without checking the result first.
void LoggingPlatform::log(const std::string& call, const ApiResult& result,
                          const std::string& outcome) {
  if (result.ok()) {
    line(call + " -> " + (outcome.empty() ? std::string("ok") : outcome));
  } else {
    std::string failure = "FAILED: " + result.describe();
    if (result.systemError) failure += " [error " + std::to_string(result.systemError) + "]";
    line(call + " -> " + failure);
  }
}

ApiResult LoggingPlatform::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  const ApiResult result = m_inner.listInterfaces(out);
  log("list HID interfaces", result, std::to_string(out.size()) + " interface(s)");
  if (result.ok() && m_detail == Detail::EveryCall) {
    for (const HidInterfaceInfo& info : out)
      line("  " + info.path + "  " + hex4(info.vendorId) + ":" + hex4(info.productId));
  }
  return result;
}

ApiResult LoggingPlatform::open(const std::string& path, OpenMode mode,
                               std::unique_ptr<HidDevice>& out) {
  // The wrapped platform opens into a local pointer, so the caller never receives the bare device.
  std::unique_ptr<HidDevice> inner;
  const ApiResult result = m_inner.open(path, mode, inner);
  // A device still held in `out` is destroyed here. If it is a logged one, its close line appears
  // before the line for this opening.
  out.reset();
  std::string name;
  if (result.ok()) {
    // Only a successful opening takes a number, so the names in the log run 1, 2, 3 without gaps.
    out = std::make_unique<LoggingDevice>(*this, std::move(inner), ++m_opened);
    name = handleName(m_opened);
  }
  log("open " + path + (mode == OpenMode::Blocking ? " (blocking)" : " (non-blocking)"), result,
      name);
  return result;
}

LoggingDevice::~LoggingDevice() {
  // With one successful report there is nothing to add, since that one was shown when it was sent.
  if (m_log.m_detail == LoggingPlatform::Detail::Calls && m_reportsSent > 1)
    m_log.line(std::to_string(m_reportsSent) + " feature reports were sent on " + m_name +
               " (only the first is shown; -vv shows each)");
  // Closes the wrapped device before the line that says so. The result is always ok because
  // destroying a device reports no failure.
  m_inner.reset();
  m_log.line("close " + m_name + " -> ok");
}

ApiResult LoggingDevice::getAttributes(HidAttributes& out) {
  const ApiResult result = m_inner->getAttributes(out);
  m_log.log("read attributes, " + m_name, result,
            hex4(out.vendorId) + ":" + hex4(out.productId) + ", version " +
                hex4(out.versionNumber));
  return result;
}

ApiResult LoggingDevice::getFeatureReportLength(std::uint16_t& out) {
  const ApiResult result = m_inner->getFeatureReportLength(out);
  m_log.log("read feature-report length, " + m_name, result, std::to_string(out) + " bytes");
  return result;
}

ApiResult LoggingDevice::sendFeatureReport(std::span<const std::uint8_t> report) {
  const ApiResult result = m_inner->sendFeatureReport(report);
  // Taken before the count goes up, so the first successful report still sees 0. Failed reports do
  // not count: after two failures the next success is still shown as the first.
  const std::size_t sentBefore = m_reportsSent;
  if (result.ok()) ++m_reportsSent;
  if (m_log.m_detail == LoggingPlatform::Detail::EveryCall || sentBefore == 0 || !result.ok()) {
    m_log.log("send feature report, " + m_name + ", " + std::to_string(report.size()) +
                  " bytes [" + leadingBytes(report) + "]",
              result, {});
  }
  return result;
}

ApiResult LoggingDevice::getString(DeviceString which, std::u16string& out) {
  const ApiResult result = m_inner->getString(which, out);
  // The decoded text ends at the first zero unit, so the log can show less than `out` holds; the
  // caller still gets the units unchanged.
  m_log.log(std::string("read ") + toString(which) + " string, " + m_name, result,
            std::string(1, '"').append(decodeDeviceString(out)).append(1, '"'));
  return result;
}

}  // namespace hidfw
