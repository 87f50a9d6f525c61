#include "device/SessionReplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "device/TraceJson.h"

namespace hidfw::trace {
namespace {

// One call of the trace, read and checked when the trace is read.
struct Record {
  std::size_t line = 0;  // in the file, from 1 (the header)
  Clock::Duration start{0};  // when the call was made
  Clock::Duration end{0};    // when it returned
  int thread = 0;
  std::string call;
  std::size_t handle = 0;  // 0 for the platform's own calls
  std::size_t opened = 0;  // open: the handle it gave
  ApiResult result;
  std::vector<HidInterfaceInfo> interfaces;  // list
  std::string path;                          // open
  OpenMode mode = OpenMode::Blocking;        // open
  HidAttributes attributes;                  // attributes
  std::uint16_t length = 0;                  // feature-report-length, send
  std::vector<std::uint8_t> bytes;           // send, in a trace of bytes
  std::string sha256;                        // send, in a trace of digests
  std::size_t report = 0;                    // send: the how-manieth on its handle
  DeviceString which = DeviceString::Manufacturer;  // string
  std::u16string text;                              // string
};

// What the program does: a call, with what it sent.
struct Call {
  explicit Call(std::string name, std::size_t on = 0) : call(std::move(name)), handle(on) {}
  std::string call;
  std::size_t handle = 0;
  std::string path;
  OpenMode mode = OpenMode::Blocking;
  std::span<const std::uint8_t> bytes;
  DeviceString which = DeviceString::Manufacturer;
};

// The longest line a trace holds: a call with its reports' bytes, or the header with the
// program's arguments, is a few kilobytes at most. A longer one is not a trace's, and is not read
// further (a device or a file of one endless line would be read for ever).
constexpr std::size_t MaxLineBytes = 1 << 20;

// The next line of `in` into `text`, without its newline; false at the end. A line longer than
// MaxLineBytes is an error.
bool nextLine(std::istream& in, std::string& text) {
  text.clear();
  for (std::streambuf* buffer = in.rdbuf();;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !text.empty();
    }
    if (c == '\n') return true;
    if (text.size() == MaxLineBytes)
      throw std::length_error("longer than " + std::to_string(MaxLineBytes >> 20) +
                              " MiB, which no trace's line is");
    text.push_back(static_cast<char>(c));
  }
}

// A value of the trace (a path, a digest, the reader's own words on a line) as a message quotes
// it: its first QuotedBytes bytes and "...", for a line may hold a value of up to 1 MiB.
constexpr std::size_t QuotedBytes = 200;

std::string shortened(std::string_view text) {
  if (text.size() <= QuotedBytes) return std::string(text);
  std::size_t end = QuotedBytes;
  // Not in the middle of a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "...";
}

// "00 08 3a ..." : the first bytes, enough to tell a loader command from a record.
std::string leadingBytes(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t shown = 8;
  const std::string hex = hexBytes(bytes.first(std::min(bytes.size(), shown)));
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    if (i) text += ' ';
    text.append(hex, i, 2);
  }
  return bytes.size() > shown ? text + " ..." : text;
}

std::string byteText(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", static_cast<unsigned>(byte));
  return text;
}

std::string handleText(std::size_t handle) { return "handle " + std::to_string(handle); }

// What the trace has, as the object of "the trace has ...".
std::string describe(const Record& r) {
  const std::string on = handleText(r.handle);
  if (r.call == call::List) return "a listing of the HID interfaces";
  if (r.call == call::Open)
    return "an open of " + shortened(r.path) + " (" + modeName(r.mode) + ")";
  if (r.call == call::Attributes) return "a read of the attributes of " + on;
  if (r.call == call::FeatureReportLength) return "a read of the feature-report length of " + on;
  if (r.call == call::String) return std::string("a read of the ") + stringName(r.which) + " string of " + on;
  if (r.call == call::Close) return "the close of " + on;
  if (r.call == call::Stop) return "the user's stop";
  return "report " + std::to_string(r.report) + " sent on " + on + " (" +
         std::to_string(r.length) + " bytes, " +
         (r.sha256.empty() ? leadingBytes(r.bytes) : "SHA-256 " + shortened(r.sha256)) + ")";
}

// What the program did, as the predicate of "the program ...".
std::string describe(const Call& c, std::size_t report) {
  const std::string on = handleText(c.handle);
  if (c.call == call::List) return "listed the HID interfaces";
  if (c.call == call::Open) return "opened " + shortened(c.path) + " (" + modeName(c.mode) + ")";
  if (c.call == call::Attributes) return "read the attributes of " + on;
  if (c.call == call::FeatureReportLength) return "read the feature-report length of " + on;
  if (c.call == call::String) return std::string("read the ") + stringName(c.which) + " string of " + on;
  if (c.call == call::Close) return "closed " + on;
  return "sent report " + std::to_string(report) + " on " + on + " (" +
         std::to_string(c.bytes.size()) + " bytes, " + leadingBytes(c.bytes) + ")";
}

Record readRecord(const Json& json, std::size_t lineNumber, ReportData reports,
                  std::map<std::size_t, std::size_t>& reportsOnHandle) {
  Record r;
  r.line = lineNumber;
  const auto seconds = [&](const char* key) {
    const double value = json.value(key, 0.0);
    if (!std::isfinite(value) || value < 0 || value > 1e9)
      throw std::invalid_argument(std::string("\"") + key + "\" is not a time in seconds");
    return Clock::Duration(std::llround(value * 1e6));
  };
  if (!json.contains("t")) throw std::invalid_argument("the line has no time \"t\"");
  r.start = seconds("t");
  r.end = r.start + seconds("dt");
  r.thread = json.at("thread").get<int>();
  r.call = json.at("call").get<std::string>();
  if (json.contains("result")) r.result = resultFromJson(json.at("result"));
  if (r.call != call::List && r.call != call::Open && r.call != call::Stop)
    r.handle = json.at("handle").get<std::size_t>();
  if (r.call == call::List) {
    for (const Json& info : json.at("interfaces")) r.interfaces.push_back(interfaceFromJson(info));
  } else if (r.call == call::Open) {
    r.path = json.at("path").get<std::string>();
    const std::optional<OpenMode> mode = modeFromName(json.at("mode").get<std::string>());
    if (!mode) throw std::invalid_argument("unknown \"mode\"");
    r.mode = *mode;
    if (r.result.ok()) r.opened = json.at("handle").get<std::size_t>();
  } else if (r.call == call::Attributes) {
    r.attributes = {json.at("vendorId").get<std::uint16_t>(), json.at("productId").get<std::uint16_t>(),
                    json.at("versionNumber").get<std::uint16_t>()};
  } else if (r.call == call::FeatureReportLength) {
    r.length = json.at("length").get<std::uint16_t>();
  } else if (r.call == call::Send) {
    r.length = json.at("length").get<std::uint16_t>();
    r.report = ++reportsOnHandle[r.handle];
    if (reports == ReportData::Bytes) {
      const auto bytes = bytesFromHex(json.at("bytes").get<std::string>());
      if (!bytes || bytes->size() != r.length)
        throw std::invalid_argument("\"bytes\" are not \"length\" bytes in hexadecimal");
      r.bytes = *bytes;
    } else {
      r.sha256 = json.at("sha256").get<std::string>();
    }
  } else if (r.call == call::String) {
    const std::optional<DeviceString> which = stringFromName(json.at("which").get<std::string>());
    if (!which) throw std::invalid_argument("unknown \"which\"");
    r.which = *which;
    r.text = stringFromJson(json);
  } else if (r.call != call::Close && r.call != call::Stop) {
    throw std::invalid_argument("unknown call \"" + r.call + "\"");
  }
  return r;
}

// The calls of one thread of the trace.
struct Stream {
  std::vector<const Record*> records;
  std::size_t next = 0;
  bool followed = false;        // a thread of the program follows it
  bool stopped = false;         // its "stop" was reached
  std::size_t failedOn = 0;     // the handle of the last answer, when it was a failure
};

}  // namespace

// The trace's clock, as each thread of the program sees it: a thread's time moves on when it
// sleeps, and is brought up to the end of each call it is answered from. (What the recorded
// program did between two calls took time that the trace does not hold, so a rate that it
// measured from a time read between two calls may come out otherwise.) A thread starts at the time of the first thread that read the clock (the
// program's main thread, which starts the others).
class ReplayClock final : public Clock {
 public:
  explicit ReplayClock(SessionReplay::State& state) : m_state(state) {}
  Duration now() const override;
  void sleepFor(Duration d) override;
  Duration timerDelay(Duration wait) override {
    sleepFor(wait);
    return Duration::zero();
  }

 private:
  SessionReplay::State& m_state;
};

struct SessionReplay::State final : HidPlatform {
  TraceHeader header;
  Digest digest;
  std::vector<Record> records;
  std::map<int, Stream> streams;
  std::map<std::uint64_t, Stream*> followers;  // by threadSerial()
  std::map<std::size_t, std::size_t> reportsSent;  // by the program, per handle
  ReplayClock clock{*this};
  std::map<std::uint64_t, Clock::Duration> times;  // of each thread, by threadSerial()
  std::uint64_t firstThread = 0;
  std::mutex mutex;  // over all of the above and below
  std::optional<std::string> difference;
  bool differedOnClose = false;  // the call that differs was a close
  std::function<void(const std::string&)> onDifference;

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode, std::unique_ptr<HidDevice>& out) override;

  // The record that answers `c`, or null (the difference told) when the trace has another call.
  const Record* take(const Call& c);
  bool stopRequested();
  Stream* streamOfThisThread(const Call& c);
  // Why the record does not answer the call; empty when it does.
  std::string mismatch(const Record& r, const Call& c) const;
  void differ(const std::string& message);
  // This thread's time.
  Clock::Duration& timeOfThisThread();
  static ApiResult failed(const Call& c) {
    return ApiResult::failure(c.call, ApiError::Io, "the program left the replayed trace");
  }
};

namespace {

class ReplayDevice final : public HidDevice {
 public:
  ReplayDevice(SessionReplay::State& state, std::size_t handle) : m_state(state), m_handle(handle) {}
  ~ReplayDevice() override { m_state.take(Call(call::Close, m_handle)); }

  ApiResult getAttributes(HidAttributes& out) override {
    const Call c(call::Attributes, m_handle);
    const Record* r = m_state.take(c);
    if (!r) return SessionReplay::State::failed(c);
    out = r->attributes;
    return r->result;
  }
  ApiResult getFeatureReportLength(std::uint16_t& out) override {
    const Call c(call::FeatureReportLength, m_handle);
    const Record* r = m_state.take(c);
    if (!r) return SessionReplay::State::failed(c);
    out = r->length;
    return r->result;
  }
  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override {
    Call c(call::Send, m_handle);
    c.bytes = report;
    const Record* r = m_state.take(c);
    return r ? r->result : SessionReplay::State::failed(c);
  }
  ApiResult getString(DeviceString which, std::u16string& out) override {
    Call c(call::String, m_handle);
    c.which = which;
    const Record* r = m_state.take(c);
    out.clear();
    if (!r) return SessionReplay::State::failed(c);
    out = r->text;
    return r->result;
  }

 private:
  SessionReplay::State& m_state;
  const std::size_t m_handle;
};

}  // namespace

ApiResult SessionReplay::State::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  const Call c(call::List);
  const Record* r = take(c);
  out.clear();
  if (!r) return failed(c);
  out = r->interfaces;
  return r->result;
}

ApiResult SessionReplay::State::open(const std::string& path, OpenMode mode,
                                     std::unique_ptr<HidDevice>& out) {
  Call c(call::Open);
  c.path = path;
  c.mode = mode;
  const Record* r = take(c);
  out.reset();
  if (!r) return failed(c);
  if (r->result.ok()) out = std::make_unique<ReplayDevice>(*this, r->opened);
  return r->result;
}

Stream* SessionReplay::State::streamOfThisThread(const Call& c) {
  const auto followed = followers.find(threadSerial());
  if (followed != followers.end()) return followed->second;
  // A thread's first call: the first thread of the trace that begins with it, else the first
  // that no one follows yet (and the difference will say how it began).
  Stream* chosen = nullptr;
  for (auto& [number, stream] : streams) {
    if (stream.followed || stream.records.empty()) continue;
    const Record& first = *stream.records.front();
    if (mismatch(first, c).empty()) {
      chosen = &stream;
      break;
    }
    if (!chosen) chosen = &stream;
  }
  if (chosen) chosen->followed = true;
  followers.emplace(threadSerial(), chosen);
  return chosen;
}

std::string SessionReplay::State::mismatch(const Record& r, const Call& c) const {
  if (r.call != c.call || r.handle != c.handle) return "other";
  if (c.call == call::Open && (r.path != c.path || r.mode != c.mode)) return "other";
  if (c.call == call::String && r.which != c.which) return "other";
  if (c.call != call::Send) return {};
  if (c.bytes.size() != r.length)
    return std::to_string(c.bytes.size()) + " bytes where the trace has " + std::to_string(r.length);
  if (!r.sha256.empty()) {
    const std::string sent = digest ? digest(c.bytes) : std::string{};
    return sent == r.sha256 ? std::string{}
                            : "SHA-256 " + (sent.empty() ? std::string("unknown") : sent) +
                                  " where the trace has " + shortened(r.sha256);
  }
  const auto [ours, theirs] = std::mismatch(c.bytes.begin(), c.bytes.end(), r.bytes.begin());
  if (ours == c.bytes.end()) return {};
  return "byte " + std::to_string(ours - c.bytes.begin()) + " is " + byteText(*ours) +
         " where the trace has " + byteText(*theirs);
}

void SessionReplay::State::differ(const std::string& message) {
  difference = "The replay differs from the trace " + message;
  if (onDifference) onDifference(*difference);
}

const Record* SessionReplay::State::take(const Call& c) {
  const std::lock_guard lock(mutex);
  if (difference) return nullptr;
  differedOnClose = c.call == call::Close;
  const std::size_t report = c.call == call::Send ? ++reportsSent[c.handle] : 0;
  Stream* stream = streamOfThisThread(c);
  if (!stream || stream->next >= stream->records.size()) {
    const std::string where =
        stream && !stream->records.empty()
            ? "after line " + std::to_string(stream->records.back()->line)
            : std::string("at its end");
    differ(where + ": the trace has no more calls, and the program " + describe(c, report) + ".");
    return nullptr;
  }
  std::string why = mismatch(*stream->records[stream->next], c);
  if (!why.empty()) {
    // After a failure on a handle, the program may give up on it sooner than the recorded run:
    // the trace's other calls on that handle, up to its close, are passed over.
    std::size_t at = stream->next;
    while (stream->failedOn && at < stream->records.size() &&
           stream->records[at]->handle == stream->failedOn &&
           stream->records[at]->call != call::Close)
      ++at;
    // Handles closed one after the other may be closed in any order: no board sees which went
    // first.
    for (std::size_t close = at; c.call == call::Close && close < stream->records.size() &&
                                 stream->records[close]->call == call::Close;
         ++close) {
      if (stream->records[close]->handle != c.handle) continue;
      std::swap(stream->records[at], stream->records[close]);
      break;
    }
    if (at < stream->records.size() && mismatch(*stream->records[at], c).empty()) {
      stream->next = at;
      why.clear();
    }
  }
  const Record& r = *stream->records[stream->next];
  if (!why.empty()) {
    std::string message = "at line " + std::to_string(r.line) + ": the trace has " + describe(r) +
                          ", and the program " + describe(c, report);
    if (why != "other") message += ": " + why;
    differ(message + ".");
    return nullptr;
  }
  ++stream->next;
  stream->failedOn = r.result.ok() ? 0 : r.handle;
  Clock::Duration& time = timeOfThisThread();
  time = std::max(time, r.end);
  return &r;
}

bool SessionReplay::State::stopRequested() {
  const std::lock_guard lock(mutex);
  auto followed = followers.find(threadSerial());
  if (followed == followers.end()) {
    // A thread that saw the stop before its first call follows the trace's thread that begins
    // with it; any other is not known yet, and has not seen one.
    const auto stops = std::find_if(streams.begin(), streams.end(), [](const auto& s) {
      return !s.second.followed && !s.second.records.empty() &&
             s.second.records.front()->call == call::Stop;
    });
    if (stops == streams.end()) return false;
    stops->second.followed = true;
    followed = followers.emplace(threadSerial(), &stops->second).first;
  }
  Stream* stream = followed->second;
  if (!stream) return false;
  if (stream->stopped) return true;
  if (stream->next >= stream->records.size() || stream->records[stream->next]->call != call::Stop)
    return false;
  const Record& r = *stream->records[stream->next++];
  stream->stopped = true;
  Clock::Duration& time = timeOfThisThread();
  time = std::max(time, r.end);
  return true;
}

Clock::Duration& SessionReplay::State::timeOfThisThread() {
  const auto found = times.find(threadSerial());
  if (found != times.end()) return found->second;
  if (times.empty()) firstThread = threadSerial();
  const Clock::Duration start = times.empty() ? Clock::Duration::zero() : times.at(firstThread);
  return times.emplace(threadSerial(), start).first->second;
}

Clock::Duration ReplayClock::now() const {
  const std::lock_guard lock(m_state.mutex);
  return m_state.timeOfThisThread();
}

void ReplayClock::sleepFor(Duration d) {
  const std::lock_guard lock(m_state.mutex);
  m_state.timeOfThisThread() = m_state.timeOfThisThread() + std::max(d, Duration::zero());
}

SessionReplay::SessionReplay(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SessionReplay::~SessionReplay() = default;

std::unique_ptr<SessionReplay> SessionReplay::read(std::istream& in,
                                                   const AcceptedDevices& accepted, Digest digest,
                                                   std::string& error) {
  auto state = std::make_unique<State>();
  state->digest = std::move(digest);
  std::map<std::size_t, std::size_t> reportsOnHandle;
  std::string text;
  std::size_t lineNumber = 0;
  try {
    lineNumber = 1;
    if (!nextLine(in, text)) {
      error = "it is empty";
      return nullptr;
    }
    const Json first = Json::parse(text);
    if (!first.is_object() || first.value("schema", 0) != Schema) {
      error = "its first line is not the header of a session trace of format " +
              std::to_string(Schema);
      return nullptr;
    }
    state->header = headerFromJson(first);
    for (++lineNumber; nextLine(in, text); ++lineNumber) {
      if (text.empty() || text == "\r") continue;
      state->records.push_back(
          readRecord(Json::parse(text), lineNumber, state->header.reports, reportsOnHandle));
    }
  } catch (const std::exception& e) {
    error = "line " + std::to_string(lineNumber) + ": " + shortened(e.what());
    return nullptr;
  }
  const AcceptedDevices& recorded = state->header.accepted;
  if (recorded.AcceptedVendorId != accepted.AcceptedVendorId ||
      recorded.AcceptedProductIds != accepted.AcceptedProductIds ||
      recorded.AlternateImageProductId != accepted.AlternateImageProductId) {
    error = "it was recorded by a build that accepts other boards";
    return nullptr;
  }
  if (state->header.reports == ReportData::Sha256 && !state->digest) {
    error = "its reports are kept as SHA-256, which this program cannot compute";
    return nullptr;
  }
  for (const Record& r : state->records) state->streams[r.thread].records.push_back(&r);
  return std::unique_ptr<SessionReplay>(new SessionReplay(std::move(state)));
}

std::unique_ptr<SessionReplay> SessionReplay::open(const std::filesystem::path& path,
                                                   const AcceptedDevices& accepted, Digest digest,
                                                   std::string& error) {
  // Looked at before it is opened: opening a FIFO would wait for a writer, and a device or a
  // folder is no trace.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) {
    error = "it is a folder";
    return nullptr;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = "it is not a regular file";
    return nullptr;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "it cannot be read";
    return nullptr;
  }
  return read(in, accepted, std::move(digest), error);
}

const TraceHeader& SessionReplay::header() const { return m_state->header; }
HidPlatform& SessionReplay::platform() { return *m_state; }
Clock& SessionReplay::clock() { return m_state->clock; }

bool SessionReplay::stopRequested() { return m_state->stopRequested(); }

void SessionReplay::onDifference(std::function<void(const std::string&)> handler) {
  const std::lock_guard lock(m_state->mutex);
  m_state->onDifference = std::move(handler);
}

bool SessionReplay::differedOnClose() const {
  const std::lock_guard lock(m_state->mutex);
  return m_state->difference && m_state->differedOnClose;
}

std::optional<std::string> SessionReplay::finish() {
  const std::lock_guard lock(m_state->mutex);
  if (m_state->difference) return m_state->difference;
  const Record* first = nullptr;
  for (const auto& [number, stream] : m_state->streams)
    if (stream.next < stream.records.size() &&
        (!first || stream.records[stream.next]->line < first->line))
      first = stream.records[stream.next];
  if (!first) return std::nullopt;
  m_state->difference = "The replay differs from the trace at line " + std::to_string(first->line) +
                        ": the program ended, and the trace has " + describe(*first) + ".";
  return m_state->difference;
}

}  // namespace hidfw::trace
