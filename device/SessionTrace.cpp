#include "device/SessionTrace.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "device/DeviceStrings.h"
#include "device/TraceJson.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

namespace hidfw::trace {
namespace {

struct ErrorName {
  ApiError error;
  const char* name;
};
constexpr std::array<ErrorName, 8> ErrorNames{{
    {ApiError::None, "none"},
    {ApiError::NotFound, "not-found"},
    {ApiError::PermissionDenied, "permission-denied"},
    {ApiError::Disconnected, "disconnected"},
    {ApiError::Refused, "refused"},
    {ApiError::InvalidArgument, "invalid-argument"},
    {ApiError::Unsupported, "unsupported"},
    {ApiError::Io, "io"},
}};

// One code point from UTF-8 at `at`, or U+FFFD for a byte that starts none.
char32_t nextCodePoint(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at++);
  if (lead < 0x80) return lead;
  const int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0 || at + static_cast<std::size_t>(more) > text.size()) return 0xFFFD;
  char32_t point = lead & (0x3F >> more);
  for (int i = 0; i < more; ++i) point = (point << 6) | (byte(at++) & 0x3F);
  return point;
}

std::u16string utf16FromUtf8(const std::string& text) {
  std::u16string units;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t point = nextCodePoint(text, at);
    if (point < 0x10000) {
      units += static_cast<char16_t>(point);
    } else {
      units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    }
  }
  return units;
}

}  // namespace

std::uint64_t threadSerial() {
  static std::atomic<std::uint64_t> last{0};
  thread_local const std::uint64_t serial = ++last;
  return serial;
}

std::string systemDescription() {
#ifdef _WIN32
  // GetVersionEx answers what the program's manifest claims; ntdll answers what the system is.
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto rtlGetVersion = ntdll ? reinterpret_cast<RtlGetVersionFunction>(
                                         reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                                   : nullptr;
  if (!rtlGetVersion || rtlGetVersion(&info) != 0) return "Windows";
  return "Windows " + std::to_string(info.dwMajorVersion) + "." +
         std::to_string(info.dwMinorVersion) + "." + std::to_string(info.dwBuildNumber);
#else
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
#endif
}

namespace {

// Whether the file at `path` is missing, empty, or starts with a session trace's header line: what
// recording may empty. Anything else is a file of the user's that a mistyped --record would lose.
bool holdsNothingOrATrace(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return true;  // nothing there yet, or the open below says why not
  std::string first;
  constexpr std::size_t Enough = 64 * 1024;  // a header is a few hundred bytes
  for (char c; first.size() < Enough && in.get(c) && c != '\n';) first.push_back(c);
  if (first.empty() && in.eof()) return true;
  const Json header = Json::parse(first, nullptr, false);
  return header.is_object() && header.contains("schema") && header.contains("program");
}

}  // namespace

TraceFile::TraceFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_character_file(status)) {
    m_error = "it is neither a regular file nor a device";
    return;
  }
  m_regular = !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
  if (m_regular && !holdsNothingOrATrace(path)) {
    m_error = "it holds something else than a session trace, which recording would overwrite "
              "(an image, a history?); remove it or record to another file";
    return;
  }
#ifdef _WIN32
  m_file = _wfopen(path.c_str(), L"wb");
#else
  m_file = std::fopen(path.c_str(), "wb");
#endif
  if (!m_file) {
    m_error = systemErrorText(errno);
    return;
  }
  // Unbuffered: each line goes to the system in one write, and nothing of a line that failed is
  // left behind to go out later.
  std::setvbuf(m_file, nullptr, _IONBF, 0);
  m_path = path;
}

TraceFile::~TraceFile() {
  if (m_file) std::fclose(m_file);
}

std::optional<TraceFile::Loss> TraceFile::writeLine(const std::string& line) {
  const std::lock_guard lock(m_mutex);
  if (!m_file || m_lost) return std::nullopt;
  ++m_lines;
  const std::string text = line + '\n';
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), m_file) == text.size() &&
      std::fflush(m_file) == 0) {
    m_size += text.size();
    return std::nullopt;
  }
  const int error = errno;
  m_lost = true;
  std::clearerr(m_file);
  if (m_regular) {
    // Whatever the system took of this line is cut off again.
    std::error_code ec;
    std::filesystem::resize_file(m_path, m_size, ec);
  }
  Loss loss{m_lines, {}, error != 0 ? systemErrorText(error) : "the system did not take it"};
  const Json json = Json::parse(line, nullptr, false);
  if (json.is_object() && json.contains("call") && json["call"].is_string())
    loss.call = json["call"].get<std::string>();
  return loss;
}

Json toJson(const TraceHeader& header) {
  const AcceptedDevices& accepted = header.accepted;
  return {
      {"schema", Schema},
      {"trace", "hidfw session"},
      {"program", header.program},
      {"version", header.version},
      {"system", header.system},
      {"arguments", header.arguments},
      {"reports", header.reports == ReportData::Bytes ? "bytes" : "sha256"},
      {"accepted",
       {{"vendorId", accepted.AcceptedVendorId},
        {"productIds", accepted.AcceptedProductIds},
        {"alternateImageProductId", accepted.AlternateImageProductId}}},
  };
}

TraceHeader headerFromJson(const Json& line) {
  TraceHeader header;
  header.program = line.at("program").get<std::string>();
  header.version = line.at("version").get<std::string>();
  header.system = line.at("system").get<std::string>();
  header.arguments = line.at("arguments").get<std::vector<std::string>>();
  const std::string reports = line.at("reports").get<std::string>();
  if (reports != "bytes" && reports != "sha256")
    throw std::invalid_argument("\"reports\" is neither \"bytes\" nor \"sha256\"");
  header.reports = reports == "bytes" ? ReportData::Bytes : ReportData::Sha256;
  const Json& accepted = line.at("accepted");
  header.accepted.AcceptedVendorId = accepted.at("vendorId").get<std::uint16_t>();
  header.accepted.AcceptedProductIds =
      accepted.at("productIds").get<decltype(header.accepted.AcceptedProductIds)>();
  header.accepted.AlternateImageProductId =
      accepted.at("alternateImageProductId").get<std::uint16_t>();
  return header;
}

Json toJson(const ApiResult& result) {
  Json json{{"error", "none"}, {"operation", result.operation}};
  for (const ErrorName& name : ErrorNames)
    if (name.error == result.error) json["error"] = name.name;
  if (!result.ok()) {
    json["systemError"] = result.systemError;
    json["message"] = result.message;
  }
  return json;
}

ApiResult resultFromJson(const Json& json) {
  const std::string error = json.at("error").get<std::string>();
  for (const ErrorName& name : ErrorNames) {
    if (error != name.name) continue;
    if (name.error == ApiError::None)
      return ApiResult::success(json.at("operation").get<std::string>());
    return ApiResult::failure(json.at("operation").get<std::string>(), name.error,
                              json.value("message", std::string{}), json.value("systemError", 0));
  }
  throw std::invalid_argument("unknown error \"" + error + "\"");
}

Json toJson(const HidInterfaceInfo& info) {
  return {{"path", info.path},       {"vendorId", info.vendorId},
          {"productId", info.productId}, {"versionNumber", info.versionNumber},
          {"port", info.port},       {"instance", info.instance}};
}

HidInterfaceInfo interfaceFromJson(const Json& json) {
  HidInterfaceInfo info;
  info.path = json.at("path").get<std::string>();
  info.vendorId = json.at("vendorId").get<std::uint16_t>();
  info.productId = json.at("productId").get<std::uint16_t>();
  info.versionNumber = json.at("versionNumber").get<std::uint16_t>();
  info.port = json.at("port").get<std::string>();
  info.instance = json.at("instance").get<std::string>();
  return info;
}

const char* modeName(OpenMode mode) {
  return mode == OpenMode::Blocking ? "blocking" : "non-blocking";
}

std::optional<OpenMode> modeFromName(const std::string& name) {
  for (OpenMode mode : {OpenMode::Blocking, OpenMode::NonBlocking})
    if (name == modeName(mode)) return mode;
  return std::nullopt;
}

const char* stringName(DeviceString which) {
  switch (which) {
    case DeviceString::Manufacturer: return "manufacturer";
    case DeviceString::Product: return "product";
    case DeviceString::SerialNumber: return "serial-number";
  }
  return "";
}

std::optional<DeviceString> stringFromName(const std::string& name) {
  for (DeviceString which :
       {DeviceString::Manufacturer, DeviceString::Product, DeviceString::SerialNumber})
    if (name == stringName(which)) return which;
  return std::nullopt;
}

std::string hexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += Digits[byte >> 4];
    text += Digits[byte & 0xF];
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> bytesFromHex(const std::string& text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

void putString(Json& line, const std::u16string& units) {
  const std::string text = utf8FromUtf16(units);
  line["text"] = text;
  if (utf16FromUtf8(text) != units) line["units"] = std::vector<std::uint16_t>(units.begin(), units.end());
}

std::u16string stringFromJson(const Json& line) {
  if (line.contains("units")) {
    const auto units = line.at("units").get<std::vector<std::uint16_t>>();
    return std::u16string(units.begin(), units.end());
  }
  return utf16FromUtf8(line.at("text").get<std::string>());
}

}  // namespace hidfw::trace
