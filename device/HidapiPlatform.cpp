// The HidPlatform over hidapi. This is the only file that sees hidapi: its error strings, its
// wide strings and its device pointers all stop here.

#include "device/HidapiPlatform.h"

#include <hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "device/LinuxHidListing.h"

namespace hidfw {
namespace {

// The size field of the kernel's feature-report request holds 14 bits.
constexpr std::size_t MaxFeatureReportBytes = (std::size_t{1} << 14) - 1;
// Counted in wchar_t with the terminator, so up to 255 characters fit, well above the 126 units of
// a USB string.
constexpr std::size_t StringBufferChars = 256;

std::string errorText(int error) { return std::generic_category().message(error); }

// hidapi is process-wide: started by the first platform, shut down with the last.
std::mutex libraryMutex;
// How many HidapiPlatform objects exist. This and libraryReady are read and written only under
// libraryMutex.
int libraryUsers = 0;
// Stays false when hid_init fails, and the next platform to be constructed then tries again.
bool libraryReady = false;

// One open hidapi device. Like hidapi's own devices, a platform is used by one thread at a time:
// feature reports go out once per record, and a lock or a reference count on that path costs
// more than it protects.
struct OpenDevice {
  OpenDevice(hid_device* dev, hidraw::HidrawInterface description)
      : device(dev), info(std::move(description)) {}
  // A copy would hand the same pointer to hid_close twice.
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;
  ~OpenDevice() { hid_close(device); }

  // Whether the path still names the node this handle was opened on. A node that is gone, or that
  // the kernel has since handed to another device, means ours has left the bus.
  bool stillPresent() const {
    struct stat st {};
    if (::stat(info.devnode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // st_rdev is the device number of the node now at the path. A recorded number of 0 gives
    // nothing to compare with, so any character device there then counts as present.
    return info.deviceNumber == 0 || st.st_rdev == info.deviceNumber;
  }

  hid_device* const device;
  const hidraw::HidrawInterface info;
};

// For a device that was already open, hence Disconnected and not NotFound. The default error of 0
// means there is no system error number to pass on.
ApiResult disconnected(const std::string& operation, const OpenDevice& entry, int error = 0) {
  return ApiResult::failure(operation, ApiError::Disconnected,
                            entry.info.devnode + " has left the bus", error);
}

// Works out why hid_open_path failed. The path itself is examined first, and the errno left by the
// open decides only when neither stat nor access explains the failure. For example, a node that
// exists but denies this user write access makes access set EACCES, and the result is
// PermissionDenied even if `error` is 0.
ApiResult openFailure(const std::string& operation, const std::string& path, int error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
    return ApiResult::failure(operation, ApiError::NotFound, path + " has gone away", ENOENT);
  if (::access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    // Saved at once, because building the message can change errno.
    const int denied = errno;
    return ApiResult::failure(operation, ApiError::PermissionDenied,
                              "this user may not read and write " + path + ": " +
                                  errorText(denied),
                              denied);
  }
  switch (error) {
    case EACCES:
    case EPERM:
      return ApiResult::failure(operation, ApiError::PermissionDenied,
                                "this user may not read and write " + path + ": " +
                                    errorText(error),
                                error);
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ApiResult::failure(operation, ApiError::NotFound, path + " has gone away", error);
    // The open left no errno, so the message carries no system text.
    case 0:
      return ApiResult::failure(operation, ApiError::Io, "cannot open " + path);
    default:
      return ApiResult::failure(operation, ApiError::Io,
                                "cannot open " + path + ": " + errorText(error), error);
  }
}

// Keeps the open devices in a map under handle numbers. Each call on a device looks its handle up
// first and answers InvalidArgument when nothing is open under it. The handles belong to one
// platform object, while the hidapi library beneath is shared by all of them through the counters
// above.
class HidapiPlatform final : public HidPlatform {
 public:
  HidapiPlatform() {
    const std::lock_guard lock(libraryMutex);
    ++libraryUsers;
    if (!libraryReady) libraryReady = hid_init() == 0;
  }

  ~HidapiPlatform() override {
    // The devices are closed before the library may be shut down, since hid_close must not run
    // after hid_exit. The map belongs to this object alone, so the lock is needed only for the
    // shared counters.
    handles_.clear();
    const std::lock_guard lock(libraryMutex);
    if (--libraryUsers == 0) {
      hid_exit();
      libraryReady = false;
    }
  }

  HidapiPlatform(const HidapiPlatform&) = delete;
  HidapiPlatform& operator=(const HidapiPlatform&) = delete;

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override {
    out.clear();
#if defined(__linux__)
    // Not hid_enumerate: the one in hidapi before 0.15 can crash when a node vanishes during the
    // scan, which is exactly what a board restarting into its loader does.
    std::vector<hidraw::HidrawInterface> listed;
    ApiResult result = hidraw::listHidrawInterfaces(listed);
    // `out` was emptied above, so a failed listing leaves no interfaces from an earlier call.
    if (!result.ok()) return result;
    out.reserve(listed.size());
    for (const hidraw::HidrawInterface& i : listed)
      out.push_back({i.devnode, i.id.vendor, i.id.product, i.versionNumber});
    return result;
#else
    return ApiResult::failure("list HID interfaces", ApiError::Unsupported,
                              "listing is only implemented for Linux");
#endif
  }

  ApiResult open(const std::string& path, OpenMode mode, PlatformHandle& out) override {
    // Set before anything can fail: each early return below leaves the caller with InvalidHandle.
    out = InvalidHandle;
    const std::string operation = "open " + path;
    if (!ready()) return notReady(operation);

    // Reading the node's description first also keeps anything that is not a hidraw node away
    // from hid_open_path.
    hidraw::HidrawInterface info;
    ApiResult described = hidraw::describeHidrawNode(path, info);
    if (!described.ok()) {
      // Keeps the error and its message, but names the operation the caller asked for.
      described.operation = operation;
      return described;
    }

    // Cleared so that a 0 after the call tells openFailure that no error number was set.
    errno = 0;
    hid_device* const dev = hid_open_path(path.c_str());
    if (dev == nullptr) return openFailure(operation, path, errno);
    // The entry owns `dev` from here on, so the early return below closes the device too.
    auto entry = std::make_unique<OpenDevice>(dev, std::move(info));

    if (mode == OpenMode::NonBlocking) {
      errno = 0;
      if (hid_set_nonblocking(dev, 1) != 0) {
        const int error = errno;
        return ApiResult::failure(operation, ApiError::Io,
                                  "cannot make " + path + " non-blocking", error);
      }
    }

    // Handle numbers count up from 1 and are not given out again by this platform, so a handle
    // kept after close is reported as unknown and does not reach a device opened later.
    out = nextHandle_++;
    handles_.emplace(out, std::move(entry));
    return ApiResult::success(operation);
  }

  ApiResult close(PlatformHandle handle) override {
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return unknownHandle("close", handle);
    // Built before the erase, which destroys the entry and with it closes the device.
    const std::string operation = "close " + it->second->info.devnode;
    handles_.erase(it);
    return ApiResult::success(operation);
  }

  ApiResult getAttributes(PlatformHandle handle, HidAttributes& out) override {
    const auto entry = find(handle);
    if (!entry) return unknownHandle("read the attributes through", handle);
    // Answered from the description taken at opening. The device is not asked, so this succeeds
    // even after it has left the bus.
    out.VendorID = entry->info.id.vendor;
    out.ProductID = entry->info.id.product;
    out.VersionNumber = entry->info.versionNumber;
    return ApiResult::success("read the attributes of " + entry->info.devnode);
  }

  ApiResult getReportDescriptor(PlatformHandle handle, std::vector<std::uint8_t>& out) override {
    out.clear();
    const auto entry = find(handle);
    if (!entry) return unknownHandle("read the report descriptor through", handle);
    const std::string operation = "read the report descriptor of " + entry->info.devnode;

#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
#ifdef HID_API_MAX_REPORT_DESCRIPTOR_SIZE
    std::vector<std::uint8_t> buffer(HID_API_MAX_REPORT_DESCRIPTOR_SIZE);
#else
    std::vector<std::uint8_t> buffer(4096);
#endif
    errno = 0;
    // Returns the number of bytes written to the buffer, or a negative value on failure.
    const int got = hid_get_report_descriptor(entry->device, buffer.data(), buffer.size());
    if (got < 0) {
      const int error = errno;
      // Checked after the failure, so that a board which left is reported as Disconnected and not
      // as a general Io error.
      if (!entry->stillPresent()) return disconnected(operation, *entry, error);
      return ApiResult::failure(operation, ApiError::Io,
                                error != 0 ? "the kernel did not hand it over: " + errorText(error)
                                           : std::string("the kernel did not hand it over"),
                                error);
    }
    // Cuts the buffer down to the descriptor itself: with 34 bytes received, `out` gets 34 bytes,
    // not the full buffer.
    buffer.resize(static_cast<std::size_t>(got));
    out = std::move(buffer);
    return ApiResult::success(operation);
#elif defined(__linux__)
    // This branch reads by path and not through the open handle, so the path must still name the
    // same node. Otherwise the descriptor could come from another device.
    if (!entry->stillPresent()) return disconnected(operation, *entry);
    ApiResult result = hidraw::readReportDescriptor(entry->info.devnode, out);
    result.operation = operation;
    // The node can still vanish between the check above and the read. As the device was open, that
    // counts as Disconnected.
    if (result.error == ApiError::NotFound) return disconnected(operation, *entry);
    return result;
#else
    return ApiResult::failure(operation, ApiError::Unsupported,
                              "this hidapi cannot read report descriptors");
#endif
  }

  ApiResult sendFeatureReport(PlatformHandle handle,
                              std::span<const std::uint8_t> report) override {
    const auto entry = find(handle);
    if (!entry) return unknownHandle("send a feature report through", handle);
    // This runs once per record: nothing is built for a report that went out.
    const auto operationText = [&] { return "send a feature report to " + entry->info.devnode; };
    if (report.empty())
      return ApiResult::failure(operationText(), ApiError::InvalidArgument, "the report is empty");
    // The limit is 16383 bytes, report-ID byte included; 16384 would no longer fit the 14-bit size
    // field.
    if (report.size() > MaxFeatureReportBytes) {
      return ApiResult::failure(operationText(), ApiError::InvalidArgument,
                                "a report of " + std::to_string(report.size()) +
                                    " bytes is longer than the kernel accepts");
    }

    errno = 0;
    if (hid_send_feature_report(entry->device, report.data(), report.size()) >= 0)
      return ApiResult::success("send report");
    // Saved before operationText() and the stat in stillPresent() can overwrite it.
    const int error = errno;
    const std::string operation = operationText();

    // Tested before the switch, so a device that left is Disconnected whatever the error number
    // says. ENODEV and ESHUTDOWN count as leaving even while the node is still there.
    if (!entry->stillPresent() || error == ENODEV || error == ESHUTDOWN)
      return disconnected(operation, *entry, error);
    switch (error) {
      case EPIPE:  // the device stalled the control request
        return ApiResult::failure(operation, ApiError::Refused,
                                  "the device rejected the report: " + errorText(error), error);
      case EINVAL:
        return ApiResult::failure(operation, ApiError::InvalidArgument,
                                  "the kernel rejected the report: " + errorText(error), error);
      case 0:
        return ApiResult::failure(operation, ApiError::Io, "the report was not delivered");
      default:
        return ApiResult::failure(operation, ApiError::Io,
                                  "the report was not delivered: " + errorText(error), error);
    }
  }

  ApiResult getString(PlatformHandle handle, DeviceString which, std::u16string& out) override {
    out.clear();
    const auto entry = find(handle);
    if (!entry) return unknownHandle(std::string("read the ") + toString(which) + " string through",
                                    handle);
    const std::string operation =
        std::string("read the ") + toString(which) + " string of " + entry->info.devnode;

    // Stays null when `which` is none of the three enumerators, and the call is then refused as
    // InvalidArgument.
    int (*fetch)(hid_device*, wchar_t*, std::size_t) = nullptr;
    switch (which) {
      case DeviceString::Manufacturer: fetch = hid_get_manufacturer_string; break;
      case DeviceString::Product: fetch = hid_get_product_string; break;
      case DeviceString::SerialNumber: fetch = hid_get_serial_number_string; break;
    }
    if (fetch == nullptr)
      return ApiResult::failure(operation, ApiError::InvalidArgument, "no such string");

    // hidapi 0.13 looks the strings up in sysfs and is not safe against a node that has gone.
    if (!entry->stillPresent()) return disconnected(operation, *entry);

    wchar_t buffer[StringBufferChars] = {};
    if (fetch(entry->device, buffer, StringBufferChars) < 0) {
      // The node may have gone between the check above and the fetch, so it is checked again
      // before the failure is called Io.
      if (!entry->stillPresent()) return disconnected(operation, *entry);
      return ApiResult::failure(operation, ApiError::Io, "the system could not supply it");
    }
    // wcslen needs a terminator; this guarantees one even if the fetch filled the whole buffer.
    buffer[StringBufferChars - 1] = L'\0';
    const std::size_t length = std::wcslen(buffer);
    if (length == 0) {
      return ApiResult::failure(operation, ApiError::Unsupported,
                                std::string("the device reports no ") + toString(which));
    }

    // Where wchar_t has 16 bits the buffer is already UTF-16 and is copied unit by unit. Where it
    // has 32 bits, as on Linux, each element is a code point, and one above U+FFFF takes two
    // units: U+1F600 becomes D83D DE00.
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
      out.reserve(length);
      for (std::size_t i = 0; i < length; ++i) out += static_cast<char16_t>(buffer[i]);
    } else {
      std::u32string codePoints;
      codePoints.reserve(length);
      for (std::size_t i = 0; i < length; ++i) codePoints += static_cast<char32_t>(buffer[i]);
      out = hidraw::utf16FromCodePoints(codePoints);
    }
    return ApiResult::success(operation);
  }

 private:
  // Takes the lock because a platform on another thread may be starting or shutting down the
  // library.
  static bool ready() {
    const std::lock_guard lock(libraryMutex);
    return libraryReady;
  }

  static ApiResult notReady(const std::string& operation) {
    return ApiResult::failure(operation, ApiError::Io, "the HID library could not be started");
  }

  static ApiResult unknownHandle(const std::string& what, PlatformHandle handle) {
    return ApiResult::failure(what + " handle " + std::to_string(handle),
                              ApiError::InvalidArgument, "no device is open on that handle");
  }

  // The pointer stays owned by the map and is valid until the handle is closed or the platform
  // destroyed. It is null for an unknown handle.
  OpenDevice* find(PlatformHandle handle) {
    const auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.get();
  }

  std::map<PlatformHandle, std::unique_ptr<OpenDevice>> handles_;
  PlatformHandle nextHandle_ = 1;
};

}  // namespace

std::unique_ptr<HidPlatform> makeHidapiPlatform() { return std::make_unique<HidapiPlatform>(); }

}  // namespace hidfw
