#include "device/LoggingPlatform.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "device/DeviceStrings.h"

namespace hidfw {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// The first bytes of a report, enough to tell a loader command from a record.
std::string leadingBytes(std::span<const std::uint8_t> bytes) {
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

std::string handleText(PlatformHandle handle) { return "handle " + std::to_string(handle); }

}  // namespace

LoggingPlatform::LoggingPlatform(HidPlatform& inner, const Clock& clock, Detail detail, Sink sink)
    : m_inner(inner),
      m_clock(clock),
      m_start(clock.now()),
      m_detail(detail),
      m_sink(std::move(sink)) {}

void LoggingPlatform::line(const std::string& text) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - m_start).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%5lld.%03lld] ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  if (m_sink) m_sink(stamp + text);
}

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

ApiResult LoggingPlatform::open(const std::string& path, OpenMode mode, PlatformHandle& out) {
  const ApiResult result = m_inner.open(path, mode, out);
  if (result.ok()) m_reportsSent[out] = 0;
  log("open " + path + (mode == OpenMode::Blocking ? " (blocking)" : " (non-blocking)"), result,
      handleText(out));
  return result;
}

ApiResult LoggingPlatform::close(PlatformHandle handle) {
  if (const auto it = m_reportsSent.find(handle); it != m_reportsSent.end()) {
    if (m_detail == Detail::Calls && it->second > 1)
      line(std::to_string(it->second) + " feature reports were sent on " + handleText(handle) +
           " (only the first is shown; -vv shows each)");
    m_reportsSent.erase(it);
  }
  const ApiResult result = m_inner.close(handle);
  log("close " + handleText(handle), result, {});
  return result;
}

ApiResult LoggingPlatform::getAttributes(PlatformHandle handle, HidAttributes& out) {
  const ApiResult result = m_inner.getAttributes(handle, out);
  log("read attributes, " + handleText(handle), result,
      hex4(out.VendorID) + ":" + hex4(out.ProductID) + ", version " + hex4(out.VersionNumber));
  return result;
}

ApiResult LoggingPlatform::getReportDescriptor(PlatformHandle handle,
                                               std::vector<std::uint8_t>& out) {
  const ApiResult result = m_inner.getReportDescriptor(handle, out);
  log("read report descriptor, " + handleText(handle), result,
      std::to_string(out.size()) + " bytes");
  return result;
}

ApiResult LoggingPlatform::sendFeatureReport(PlatformHandle handle,
                                             std::span<const std::uint8_t> report) {
  const ApiResult result = m_inner.sendFeatureReport(handle, report);
  std::size_t sentBefore = 0;
  if (const auto it = m_reportsSent.find(handle); it != m_reportsSent.end()) {
    sentBefore = it->second;
    if (result.ok()) ++it->second;
  }
  if (m_detail == Detail::EveryCall || sentBefore == 0 || !result.ok()) {
    log("send feature report, " + handleText(handle) + ", " + std::to_string(report.size()) +
            " bytes [" + leadingBytes(report) + "]",
        result, {});
  }
  return result;
}

ApiResult LoggingPlatform::getString(PlatformHandle handle, DeviceString which,
                                     std::u16string& out) {
  const ApiResult result = m_inner.getString(handle, which, out);
  log(std::string("read ") + toString(which) + " string, " + handleText(handle), result,
      "\"" + decodeDeviceString(out) + "\"");
  return result;
}

}  // namespace hidfw
