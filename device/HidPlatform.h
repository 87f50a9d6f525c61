#pragma once

// The operations on HID interfaces that device access rests on, in our own terms.
//
// Every operation returns an ApiResult: ok() on success, otherwise an error kind, the operating
// system's error number where there is one, and a message fit to show a user. Nothing else about a
// failure (no hidapi string, no wchar_t) leaves an implementation of this interface.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hidfw {

enum class ApiError {
  None,
  NotFound,          // no such device or path (it may have just left the bus)
  PermissionDenied,  // the device node exists but this user may not open it
  Disconnected,      // the device went away while it was open
  Refused,           // the device answered but refused the request
  InvalidArgument,   // the call was malformed (bad handle, report too long, ...)
  Unsupported,       // the platform cannot do this
  Io,                // any other failure of the operating system
};

const char* toString(ApiError error);

struct ApiResult {
  ApiError error = ApiError::None;
  int systemError = 0;    // errno or the platform's own code, 0 when there is none
  std::string operation;  // what was attempted, e.g. "open /dev/hidraw3"
  std::string message;    // why it failed, in words; empty on success

  bool ok() const { return error == ApiError::None; }
  // "open /dev/hidraw3: permission denied (Permission denied)"
  std::string describe() const;

  static ApiResult success(std::string operation);
  static ApiResult failure(std::string operation, ApiError error, std::string message,
                           int systemError = 0);
};

// One HID interface as the system lists it, without opening it.
struct HidInterfaceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

struct HidAttributes {
  std::uint16_t VendorID = 0;
  std::uint16_t ProductID = 0;
  std::uint16_t VersionNumber = 0;
};

using PlatformHandle = std::int64_t;
inline constexpr PlatformHandle InvalidHandle = -1;

enum class OpenMode {
  Blocking,     // attributes, capabilities and feature-report writes
  NonBlocking,  // identity strings; must never stall the caller on input reports
};

enum class DeviceString { Manufacturer, Product, SerialNumber };

const char* toString(DeviceString which);

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // The HID interfaces present now, in a stable listing order. An interface that vanishes while it
  // is being listed is left out; that is not an error.
  virtual ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) = 0;

  virtual ApiResult open(const std::string& path, OpenMode mode, PlatformHandle& out) = 0;
  virtual ApiResult close(PlatformHandle handle) = 0;

  virtual ApiResult getAttributes(PlatformHandle handle, HidAttributes& out) = 0;
  virtual ApiResult getReportDescriptor(PlatformHandle handle, std::vector<std::uint8_t>& out) = 0;

  // Sends one feature report; byte 0 is the report ID (0 when the device numbers no reports).
  virtual ApiResult sendFeatureReport(PlatformHandle handle,
                                      std::span<const std::uint8_t> report) = 0;

  // The string as UTF-16 code units, without a terminator.
  virtual ApiResult getString(PlatformHandle handle, DeviceString which, std::u16string& out) = 0;
};

}  // namespace hidfw
