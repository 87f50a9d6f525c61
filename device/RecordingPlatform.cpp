/*
 * Wraps another HID platform so that each call is timed, forwarded unchanged and then turned into
 * one JSON object for the sink. Devices opened through the platform come back wrapped and hold a
 * reference to it, so it must outlive them. Both levels follow one path: read the clock, call the
 * inner object, build a line, hand it to the platform's write, return the inner result. One mutex
 * guards the thread numbers, handle counter and stop set, and is never held during an inner call.
 */
#include "device/RecordingPlatform.h"

#include <utility>

#include "device/TraceJson.h"

namespace hidfw::trace {

struct RecordingPlatform::Line {
  Clock::Duration started;  // when the call was made, on the platform's clock
  Json json;
};

// One device of the other platform, with its calls written.
class RecordingDevice final : public HidDevice {
 public:
  RecordingDevice(RecordingPlatform& trace, std::unique_ptr<HidDevice> inner, std::size_t handle)
      : m_trace(trace), m_inner(std::move(inner)), m_handle(handle) {}
  // The inner device is destroyed in the body, not left to member destruction, so that the line is
  // written after the close and its duration covers it.
  ~RecordingDevice() override {
    const Clock::Duration started = m_trace.m_clock.now();
    m_inner.reset();
    RecordingPlatform::Line line{started, {{"call", call::Close}, {"handle", m_handle}}};
    m_trace.write(line);
  }

  // The values in `out` are written whatever the result, so after a failure the line shows what
  // `out` then held.
  ApiResult getAttributes(HidAttributes& out) override {
    const Clock::Duration started = m_trace.m_clock.now();
    const ApiResult result = m_inner->getAttributes(out);
    RecordingPlatform::Line line{started, {{"call", call::Attributes},
                                  {"handle", m_handle},
                                  {"vendorId", out.vendorId},
                                  {"productId", out.productId},
                                  {"versionNumber", out.versionNumber},
                                  {"result", toJson(result)}}};
    m_trace.write(line);
    return result;
  }

  ApiResult getFeatureReportLength(std::uint16_t& out) override {
    const Clock::Duration started = m_trace.m_clock.now();
    const ApiResult result = m_inner->getFeatureReportLength(out);
    RecordingPlatform::Line line{started, {{"call", call::FeatureReportLength},
                                  {"handle", m_handle},
                                  {"length", out},
                                  {"result", toJson(result)}}};
    m_trace.write(line);
    return result;
  }

  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override {
    const Clock::Duration started = m_trace.m_clock.now();
    const ApiResult result = m_inner->sendFeatureReport(report);
    RecordingPlatform::Line line{
        started, {{"call", call::Send}, {"handle", m_handle}, {"length", report.size()}}};
    if (m_trace.m_reports == ReportData::Bytes)
      line.json["bytes"] = hexBytes(report);
    else
      line.json["sha256"] = m_trace.m_digest ? m_trace.m_digest(report) : std::string{};
    line.json["result"] = toJson(result);
    m_trace.write(line);
    return result;
  }

  ApiResult getString(DeviceString which, std::u16string& out) override {
    const Clock::Duration started = m_trace.m_clock.now();
    const ApiResult result = m_inner->getString(which, out);
    RecordingPlatform::Line line{
        started, {{"call", call::String}, {"handle", m_handle}, {"which", stringName(which)}}};
    putString(line.json, out);
    line.json["result"] = toJson(result);
    m_trace.write(line);
    return result;
  }

 private:
  RecordingPlatform& m_trace;
  std::unique_ptr<HidDevice> m_inner;
  const std::size_t m_handle;
};

// The header needs no lock, since no other thread can know this object yet. With an empty sink,
// calls are still forwarded but nothing is written.
RecordingPlatform::RecordingPlatform(HidPlatform& inner, const Clock& clock,
                                     const TraceHeader& header, Digest digest, Sink sink)
    : m_inner(inner),
      m_clock(clock),
      m_start(clock.now()),
      m_reports(header.reports),
      m_digest(std::move(digest)),
      m_sink(std::move(sink)) {
  if (m_sink) m_sink(toJson(header).dump());
}

// The lock is held while the sink runs, which keeps lines from interleaving. A sink must therefore
// not call back into this platform, as the mutex is not recursive.
void RecordingPlatform::write(Line& line) {
  const std::lock_guard lock(m_mutex);
  // The size is read before the insertion: with two threads known, a new one gets 3. A known
  // thread keeps its number.
  const auto [thread, added] =
      m_threads.try_emplace(threadSerial(), static_cast<int>(m_threads.size()) + 1);
  // Whole microseconds as seconds: 1234567 becomes 1.234567.
  const auto seconds = [](Clock::Duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) /
           1e6;
  };
  // Time and thread first, so that a person reading the trace finds them in one column.
  Json ordered{{"t", seconds(line.started - m_start)},
               {"dt", seconds(m_clock.now() - line.started)},
               {"thread", thread->second}};
  // Equal keys would be overwritten, so a line must not bring its own "t", "dt" or "thread".
  ordered.update(line.json);
  if (m_sink) m_sink(ordered.dump());
}

ApiResult RecordingPlatform::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  const Clock::Duration started = m_clock.now();
  const ApiResult result = m_inner.listInterfaces(out);
  Json interfaces = Json::array();
  for (const HidInterfaceInfo& info : out) interfaces.push_back(toJson(info));
  Line line{started, {{"call", call::List}, {"interfaces", interfaces}, {"result", toJson(result)}}};
  write(line);
  return result;
}

void RecordingPlatform::stopSeen() {
  const Clock::Duration seen = m_clock.now();
  {
    // This scope ends before write, which locks the same mutex and would otherwise deadlock.
    const std::lock_guard lock(m_mutex);
    if (!m_stopped.insert(threadSerial()).second) return;
  }
  Line line{seen, {{"call", call::Stop}}};
  write(line);
}

ApiResult RecordingPlatform::open(const std::string& path, OpenMode mode,
                                  std::unique_ptr<HidDevice>& out) {
  std::unique_ptr<HidDevice> inner;
  const Clock::Duration started = m_clock.now();
  const ApiResult result = m_inner.open(path, mode, inner);
  // Destroying a recorded device here writes its close line, which takes the mutex, so it must not
  // be held.
  out.reset();
  Line line{started, {{"call", call::Open}, {"path", path}, {"mode", modeName(mode)}}};
  if (result.ok()) {
    // Only a successful open uses up a number. The first is 1.
    std::size_t handle = 0;
    {
      const std::lock_guard lock(m_mutex);
      handle = ++m_opened;
    }
    out = std::make_unique<RecordingDevice>(*this, std::move(inner), handle);
    line.json["handle"] = handle;
  }
  line.json["result"] = toJson(result);
  write(line);
  return result;
}

}  // namespace hidfw::trace
