#pragma once

// The trace's lines as JSON, for the recorder that writes them and the replay that reads them.
// Each from* function throws nlohmann::json's own exceptions on a line that does not fit.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/HidPlatform.h"
#include "device/SessionTrace.h"

namespace hidfw::trace {

// Keeps the keys in the order they were written, for the person who reads a trace.
using Json = nlohmann::ordered_json;

// This thread, as a number no other thread of the process has had: unlike std::thread::id, it is
// not handed on to a thread started after this one ended.
std::uint64_t threadSerial();

// The names of the calls, as the "call" of each line.
namespace call {
inline constexpr const char* List = "list";
inline constexpr const char* Open = "open";
inline constexpr const char* Attributes = "attributes";
inline constexpr const char* FeatureReportLength = "feature-report-length";
inline constexpr const char* Send = "send";
inline constexpr const char* String = "string";
inline constexpr const char* Close = "close";
// Not a call: the point at which a thread of the program saw that the user asked it to stop.
inline constexpr const char* Stop = "stop";
}  // namespace call

Json toJson(const TraceHeader& header);
TraceHeader headerFromJson(const Json& line);

Json toJson(const ApiResult& result);
ApiResult resultFromJson(const Json& result);

Json toJson(const HidInterfaceInfo& info);
HidInterfaceInfo interfaceFromJson(const Json& info);

const char* modeName(OpenMode mode);
std::optional<OpenMode> modeFromName(const std::string& name);
const char* stringName(DeviceString which);
std::optional<DeviceString> stringFromName(const std::string& name);

std::optional<std::vector<std::uint8_t>> bytesFromHex(const std::string& text);

// A board's string: "text" as UTF-8, and "units" (the UTF-16 code units) only where the text does
// not give them back exactly (an unpaired surrogate).
void putString(Json& line, const std::u16string& units);
std::u16string stringFromJson(const Json& line);

}  // namespace hidfw::trace
