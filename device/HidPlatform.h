#pragma once

// The operations on HID interfaces that device access rests on, in our own terms.
//
// Every operation returns an ApiResult: ok() on success, otherwise an error kind, the operating
// system's error number where there is one, and a message fit to show a user. Nothing else about a
// failure (no hidapi string, no wchar_t) leaves an implementation of this interface.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/DeviceChanges.h"

namespace hidfw {

enum class ApiError {
  None,
  NotFound,          // no such device or path (it may have just left the bus)
  PermissionDenied,  // the device node exists but this user may not open it
  Disconnected,      // the device went away while it was open
  Refused,           // the device answered but refused the request
  InvalidArgument,   // the call was malformed (not a HID node, report too long, ...)
  Unsupported,       // the platform cannot do this
  Io,                // any other failure of the operating system
};

const char* toString(ApiError error);

// The operating system's words for an error number (errno), e.g. "Permission denied".
std::string systemErrorText(int error);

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
  // Where the board is plugged in, as the system names it (e.g. "usb-0000:00:14.0-1.2"): the same
  // for every interface of one board and across its restarts; empty when unknown.
  std::string port;
  // Which appearance of the interface this is, as the system names it (on Linux the HID device
  // above the node, e.g. "0003:1209:0001.0005"): a board that restarts comes back as another
  // instance even where it gets its old path again. Empty when the system names none.
  std::string instance;
};

struct HidAttributes {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t versionNumber = 0;
};

enum class OpenMode {
  Blocking,     // attributes, capabilities and feature-report writes
  NonBlocking,  // identity strings; must never stall the caller on input reports
};

enum class DeviceString { Manufacturer, Product, SerialNumber };

const char* toString(DeviceString which);

// One open HID interface. Closing it is destroying it: that cannot fail in a way the caller could
// act on, so it does not report. A device is used by one thread at a time, and the platform that
// opened it outlives it.
class HidDevice {
 public:
  virtual ~HidDevice() = default;

  virtual ApiResult getAttributes(HidAttributes& out) = 0;

  // The length in bytes of the device's feature reports, report-ID byte included, as the system
  // learns it from the device (0 when the device declares none). A backend that is handed the
  // report descriptor reads it from there; one whose system has already read it asks the system.
  virtual ApiResult getFeatureReportLength(std::uint16_t& out) = 0;

  // Sends one feature report; byte 0 is the report ID (0 when the device numbers no reports).
  virtual ApiResult sendFeatureReport(std::span<const std::uint8_t> report) = 0;

  // The string as UTF-16 code units, without a terminator. A string that is empty, or that the
  // device does not give, reads as an empty string, successfully (the system may not tell the two
  // apart); a read fails only when the device cannot be asked.
  virtual ApiResult getString(DeviceString which, std::u16string& out) = 0;

 protected:
  HidDevice() = default;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;
};

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // The HID interfaces present now, in a stable listing order. An interface that vanishes while it
  // is being listed is left out; that is not an error.
  virtual ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) = 0;

  // Opens the interface at `path`; on failure `out` is left empty.
  virtual ApiResult open(const std::string& path, OpenMode mode,
                         std::unique_ptr<HidDevice>& out) = 0;

  // A new source of notices that HID interfaces came or went, watching from now on; none when the
  // platform cannot watch (its waits then look at their own cadence only). Each caller (one job
  // per board) takes a source of its own; the platform outlives them.
  virtual std::unique_ptr<DeviceChanges> watchChanges() { return nullptr; }
};

}  // namespace hidfw
