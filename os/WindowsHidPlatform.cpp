// The HidPlatform on Windows. This is the only file that sees the Windows HID interface: its
// handles, its wide strings and its error numbers all stop here.
//
// Interface paths are kept as the system gives them and never taken apart: they differ between
// Windows and Wine, and between versions of either.

#include "os/WindowsHidPlatform.h"

#include <windows.h>
// After windows.h, which they need; hidsdi.h brings hidpi.h. mingw-w64's HID headers declare C
// functions without saying so.
#include <ntdef.h>
#include <setupapi.h>
extern "C" {
#include <hidsdi.h>
}
#include <cfgmgr32.h>
// DEVPKEY_Device_LocationPaths is defined here, not only declared.
#include <initguid.h>
#include <devpkey.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "os/WindowsDeviceNotices.h"
#include "os/WindowsText.h"

namespace hidfw {
namespace {

// ERROR_NO_SUCH_DEVICE, which mingw-w64's headers do not have.
constexpr DWORD ErrorNoSuchDevice = 433;

// Room for the longest USB string (126 units) and its terminator, with some to spare.
constexpr std::size_t StringBufferUnits = 256;

ApiResult lastError(const std::string& operation, bool opened) {
  const DWORD error = GetLastError();
  const ApiError kind = windowsErrorKind(error, opened);
  std::string why = windowsErrorText(error);
  if (kind == ApiError::Disconnected) why = "the device has left the bus: " + why;
  return ApiResult::failure(operation, kind, why, static_cast<int>(error));
}

// Access 0 opens an interface for its attributes only, which needs no right to the device and
// sends it nothing; that is how the listing learns the IDs without opening the board for use.
HANDLE openInterface(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

// One open interface: the blocking one (attributes, capabilities, feature reports) or the
// overlapped one (strings). Used by one thread at a time.
class WindowsHidDevice final : public HidDevice {
 public:
  WindowsHidDevice(HANDLE handle, std::string path) : m_handle(handle), m_path(std::move(path)) {}
  ~WindowsHidDevice() override { CloseHandle(m_handle); }

  ApiResult getAttributes(HidAttributes& out) override;
  ApiResult getFeatureReportLength(std::uint16_t& out) override;
  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override;
  ApiResult getString(DeviceString which, std::u16string& out) override;

 private:
  const HANDLE m_handle;
  const std::string m_path;
};

ApiResult WindowsHidDevice::getAttributes(HidAttributes& out) {
  const std::string operation = "read the attributes of " + m_path;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!HidD_GetAttributes(m_handle, &attributes)) return lastError(operation, true);
  out = {attributes.VendorID, attributes.ProductID, attributes.VersionNumber};
  return ApiResult::success(operation);
}

// The system has read the report descriptor itself and gives the lengths from it.
ApiResult WindowsHidDevice::getFeatureReportLength(std::uint16_t& out) {
  out = 0;
  const std::string operation = "read the feature-report length of " + m_path;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(m_handle, &preparsed)) return lastError(operation, true);
  HIDP_CAPS caps{};
  const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
  HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) {
    return ApiResult::failure(operation, ApiError::InvalidArgument,
                              "the system could not read the device's report capabilities",
                              static_cast<int>(status));
  }
  out = caps.FeatureReportByteLength;
  return ApiResult::success(operation);
}

ApiResult WindowsHidDevice::sendFeatureReport(std::span<const std::uint8_t> report) {
  // This runs once per record: nothing is built for a report that went out.
  if (!report.empty() && report.size() <= MAXLONG &&
      HidD_SetFeature(m_handle, const_cast<std::uint8_t*>(report.data()),
                      static_cast<ULONG>(report.size())))
    return ApiResult::success("send report");
  const std::string operation = "send a feature report to " + m_path;
  if (report.empty() || report.size() > MAXLONG)
    return ApiResult::failure(operation, ApiError::InvalidArgument, "no report of that length");
  return lastError(operation, true);
}

ApiResult WindowsHidDevice::getString(DeviceString which, std::u16string& out) {
  out.clear();
  const std::string operation =
      std::string("read the ") + toString(which) + " string of " + m_path;
  BOOLEAN (__stdcall * fetch)(HANDLE, PVOID, ULONG) = nullptr;
  switch (which) {
    case DeviceString::Manufacturer: fetch = HidD_GetManufacturerString; break;
    case DeviceString::Product: fetch = HidD_GetProductString; break;
    case DeviceString::SerialNumber: fetch = HidD_GetSerialNumberString; break;
  }
  if (fetch == nullptr)
    return ApiResult::failure(operation, ApiError::InvalidArgument, "no such string");

  wchar_t buffer[StringBufferUnits] = {};
  if (!fetch(m_handle, buffer, sizeof buffer - sizeof buffer[0])) {
    // The system says the same for a string the device has not got as for one it could not
    // read: only a device that is gone makes the read fail.
    ApiResult failed = lastError(operation, true);
    if (failed.error == ApiError::Disconnected) return failed;
    return ApiResult::success(operation);
  }
  const std::size_t units = wcsnlen(buffer, StringBufferUnits - 1);
  out.assign(reinterpret_cast<const char16_t*>(buffer), units);
  return ApiResult::success(operation);
}

class WindowsHidPlatform final : public HidPlatform {
 public:
  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override;
  // The notices' window is started by the first wait that asks for it and runs as long as the
  // platform does.
  std::unique_ptr<DeviceChanges> watchChanges() override;

 private:
  std::shared_ptr<WindowsDeviceNotices> notices() const;

  mutable std::mutex m_noticesMutex;
  // The system's notices, once a wait has asked for them; while they run, an interface they said
  // was removed is not listed (RemovedInterfaces).
  std::shared_ptr<WindowsDeviceNotices> m_notices;
};

// One waiter's view of the notices: those that came since it last looked.
class WindowsDeviceChanges final : public DeviceChanges {
 public:
  explicit WindowsDeviceChanges(std::shared_ptr<WindowsDeviceNotices> notices)
      : m_notices(std::move(notices)), m_seen(m_notices->count()) {}

  bool waitFor(Clock::Duration most) override {
    const std::uint64_t now = m_notices->waitPast(m_seen, most);
    const bool came = now != m_seen;
    m_seen = now;
    return came;
  }

 private:
  const std::shared_ptr<WindowsDeviceNotices> m_notices;
  std::uint64_t m_seen;
};

std::unique_ptr<DeviceChanges> WindowsHidPlatform::watchChanges() {
  const std::lock_guard lock(m_noticesMutex);
  if (!m_notices) m_notices = WindowsDeviceNotices::start();
  if (!m_notices) return nullptr;
  return std::make_unique<WindowsDeviceChanges>(m_notices);
}

std::shared_ptr<WindowsDeviceNotices> WindowsHidPlatform::notices() const {
  const std::lock_guard lock(m_noticesMutex);
  return m_notices;
}

// The device path of one enumerated interface and its device node; an empty path when it
// vanished meanwhile.
std::wstring interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, DEVINST& node) {
  DWORD needed = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
  if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  // Held in DWORDs, which aligns the record as the system wants it.
  std::vector<DWORD> storage(needed / sizeof(DWORD) + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, &device)) return {};
  node = device.DevInst;
  return detail->DevicePath;
}

// The configuration manager's name of a device node ("USB\VID_1209&PID_0001\6&1A2B3C4D&0&2");
// empty when it has none.
std::wstring deviceId(DEVINST node) {
  ULONG length = 0;
  if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS || length == 0) return {};
  std::wstring id(length + 1, L'\0');
  if (CM_Get_Device_IDW(node, id.data(), length + 1, 0) != CR_SUCCESS) return {};
  id.resize(wcsnlen(id.c_str(), length));
  return id;
}

// The first of a device node's location paths ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"): where
// it is plugged in, the same across its restarts; empty when the system gives none.
std::wstring firstLocationPath(DEVINST node) {
  DEVPROPTYPE type = 0;
  ULONG bytes = 0;
  if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, nullptr, &bytes, 0) !=
          CR_BUFFER_SMALL ||
      bytes < sizeof(wchar_t))
    return {};
  std::vector<wchar_t> paths(bytes / sizeof(wchar_t) + 1, L'\0');
  if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type,
                               reinterpret_cast<PBYTE>(paths.data()), &bytes, 0) != CR_SUCCESS ||
      type != DEVPROP_TYPE_STRING_LIST)
    return {};
  return paths.data();  // the list's first string
}

// Where an interface's board is plugged in and which board it is: the location of the USB device
// above the interface's node, and that device's name, which all the board's interfaces share.
// Both stay empty where there is no USB device above it (Wine's HID bus) or no location.
void locate(DEVINST node, HidInterfaceInfo& info) {
  // A HID interface sits below its USB function, below the USB device: a few steps at most.
  constexpr int MostSteps = 4;
  for (int step = 0; step < MostSteps; ++step) {
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return;
    node = parent;
    const std::wstring id = deviceId(node);
    if (!isUsbDeviceName(id)) continue;
    const std::wstring location = firstLocationPath(node);
    if (location.empty()) return;
    info.port = utf8FromWide(location);
    info.instance = utf8FromWide(id);
    return;
  }
}

// The IDs of one interface, from an open without access; false when it cannot be had (the
// interface has just gone, or is not one the system lets us look at).
bool describe(const std::wstring& path, HidInterfaceInfo& info) {
  const HANDLE handle = openInterface(path, 0, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  const bool read = HidD_GetAttributes(handle, &attributes) != FALSE;
  CloseHandle(handle);
  if (!read) return false;
  info.vendorId = attributes.VendorID;
  info.productId = attributes.ProductID;
  info.versionNumber = attributes.VersionNumber;
  return true;
}

ApiResult WindowsHidPlatform::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  out.clear();
  const std::string operation = "list HID interfaces";
  GUID hidGuid{};
  HidD_GetHidGuid(&hidGuid);
  const HDEVINFO set =
      SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return lastError(operation, false);

  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Past the last interface, or a failed step: either way the listing ends here.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data)) break;
    DEVINST node = 0;
    const std::wstring path = interfacePath(set, data, node);
    HidInterfaceInfo info;
    if (path.empty() || !describe(path, info)) continue;
    info.path = utf8FromWide(path);
    locate(node, info);
    out.push_back(std::move(info));
  }
  SetupDiDestroyDeviceInfoList(set);
  if (const auto said = notices()) said->leaveOutRemoved(out);
  return ApiResult::success(operation);
}

ApiResult WindowsHidPlatform::open(const std::string& path, OpenMode mode,
                                   std::unique_ptr<HidDevice>& out) {
  out.reset();
  const std::string operation = "open " + path;
  const DWORD flags = mode == OpenMode::NonBlocking ? FILE_FLAG_OVERLAPPED : 0;
  const HANDLE handle = openInterface(wideFromUtf8(path), GENERIC_READ | GENERIC_WRITE, flags);
  if (handle == INVALID_HANDLE_VALUE) return lastError(operation, false);
  out = std::make_unique<WindowsHidDevice>(handle, path);
  return ApiResult::success(operation);
}

}  // namespace

bool isUsbDeviceName(const std::wstring& id) {
  if (id.size() < 4 || CompareStringOrdinal(id.c_str(), 4, L"USB\\", 4, TRUE) != CSTR_EQUAL)
    return false;
  const std::wstring hardware = id.substr(0, id.find(L'\\', 4));
  for (std::size_t i = 0; i + 4 <= hardware.size(); ++i)
    if (CompareStringOrdinal(hardware.c_str() + i, 4, L"&MI_", 4, TRUE) == CSTR_EQUAL)
      return false;
  return true;
}

ApiError windowsErrorKind(std::uint32_t error, bool opened) {
  switch (error) {
    case ERROR_SUCCESS:
      return ApiError::Io;  // a failure that left no reason
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ErrorNoSuchDevice:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_NOT_READY:
    case ERROR_OPERATION_ABORTED:
      return opened ? ApiError::Disconnected : ApiError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return ApiError::PermissionDenied;
    case ERROR_GEN_FAILURE:  // the device stalled the request
    case ERROR_CRC:
      return ApiError::Refused;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_BAD_LENGTH:
    case ERROR_INVALID_USER_BUFFER:
    case ERROR_INVALID_HANDLE:
      return ApiError::InvalidArgument;
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ApiError::Unsupported;
    default:
      return ApiError::Io;
  }
}

std::unique_ptr<HidPlatform> makeWindowsHidPlatform() {
  return std::make_unique<WindowsHidPlatform>();
}

}  // namespace hidfw
