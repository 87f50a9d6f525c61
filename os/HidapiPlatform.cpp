// The HidPlatform over hidapi. This is the only file that sees hidapi: its error strings, its
// wide strings and its device pointers all stop here.

#include "os/HidapiPlatform.h"

#include <hidapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

#include "device/ReportDescriptor.h"
#include "os/LinuxHidListing.h"

namespace hidfw {
namespace {

// The size field of the kernel's feature-report request holds 14 bits.
constexpr std::size_t MaxFeatureReportBytes = (std::size_t{1} << 14) - 1;

// hidapi is process-wide: started by the first platform, shut down with the last.
std::mutex libraryMutex;
int libraryUsers = 0;
bool libraryReady = false;

ApiResult disconnected(const std::string& operation, const std::string& devnode, int error = 0) {
  return ApiResult::failure(operation, ApiError::Disconnected, devnode + " has left the bus",
                            error);
}

ApiResult openFailure(const std::string& operation, const std::string& path, int error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
    return ApiResult::failure(operation, ApiError::NotFound, path + " has gone away", ENOENT);
  if (::access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    const int denied = errno;
    return ApiResult::failure(operation, ApiError::PermissionDenied,
                              "this user may not read and write " + path + ": " +
                                  systemErrorText(denied),
                              denied);
  }
  switch (error) {
    case EACCES:
    case EPERM:
      return ApiResult::failure(operation, ApiError::PermissionDenied,
                                "this user may not read and write " + path + ": " +
                                    systemErrorText(error),
                                error);
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return ApiResult::failure(operation, ApiError::NotFound, path + " has gone away", error);
    case 0:
      return ApiResult::failure(operation, ApiError::Io, "cannot open " + path);
    default:
      return ApiResult::failure(operation, ApiError::Io,
                                "cannot open " + path + ": " + systemErrorText(error), error);
  }
}

// A hidraw node as hidapi opened it; closed when the last device on it goes.
struct OpenNode {
  explicit OpenNode(hid_device* opened) : device(opened) {}
  ~OpenNode() { hid_close(device); }
  OpenNode(const OpenNode&) = delete;
  OpenNode& operator=(const OpenNode&) = delete;

  hid_device* const device;
};

// One open hidapi device. Like hidapi's own devices, it is used by one thread at a time: feature
// reports go out once per record, and a lock or a reference count on that path costs more than it
// protects (the node is shared only between the devices of one board, and only their opening and
// closing count).
class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(std::shared_ptr<OpenNode> node, hidraw::HidrawInterface info)
      : m_node(std::move(node)), m_device(m_node->device), m_info(std::move(info)) {}

  ApiResult getAttributes(HidAttributes& out) override;
  ApiResult getFeatureReportLength(std::uint16_t& out) override;
  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override;
  ApiResult getString(DeviceString which, std::u16string& out) override;

 private:
  ApiResult getReportDescriptor(const std::string& operation, std::vector<std::uint8_t>& out);

  // Whether the path still names the node this device was opened on. A node that is gone, or that
  // the kernel has since handed to another device, means ours has left the bus.
  bool stillPresent() const {
    struct stat st {};
    if (::stat(m_info.devnode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return m_info.deviceNumber == 0 || st.st_rdev == m_info.deviceNumber;
  }

  const std::shared_ptr<OpenNode> m_node;
  hid_device* const m_device;
  const hidraw::HidrawInterface m_info;
};

class HidapiPlatform final : public HidPlatform {
 public:
  HidapiPlatform() {
    const std::lock_guard lock(libraryMutex);
    ++libraryUsers;
    if (!libraryReady) libraryReady = hid_init() == 0;
  }

  ~HidapiPlatform() override {
    const std::lock_guard lock(libraryMutex);
    if (--libraryUsers == 0) {
      hid_exit();
      libraryReady = false;
    }
  }

  HidapiPlatform(const HidapiPlatform&) = delete;
  HidapiPlatform& operator=(const HidapiPlatform&) = delete;

  std::unique_ptr<DeviceChanges> watchChanges() override {
#if defined(__linux__)
    return hidraw::watchHidrawChanges();
#else
    return nullptr;
#endif
  }

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override {
    out.clear();
#if defined(__linux__)
    // Not hid_enumerate: the one in hidapi before 0.15 can crash when a node vanishes during the
    // scan, which is exactly what a board restarting into its loader does.
    std::vector<hidraw::HidrawInterface> listed;
    ApiResult result = hidraw::listHidrawInterfaces(listed);
    if (!result.ok()) return result;
    out.reserve(listed.size());
    std::map<std::string, hidraw::HidrawInterface> byNode;
    for (hidraw::HidrawInterface& i : listed) {
      out.push_back({i.devnode, i.id.vendor, i.id.product, i.versionNumber, i.port, i.instance});
      byNode.emplace(i.devnode, std::move(i));
    }
    const std::lock_guard lock(m_mutex);
    m_listed = std::move(byNode);
    return result;
#else
    return ApiResult::failure("list HID interfaces", ApiError::Unsupported,
                              "listing is only implemented for Linux");
#endif
  }

  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override {
    out.reset();
    const std::string operation = "open " + path;
    if (!ready()) return notReady(operation);

    // The node as the last listing described it, while the path still names that node; else its
    // description is read afresh. Either way, anything that is not a hidraw node is kept away
    // from hid_open_path.
    hidraw::HidrawInterface info;
    if (!listedNode(path, info)) {
      ApiResult described = hidraw::describeHidrawNode(path, info);
      if (!described.ok()) {
        described.operation = operation;
        return described;
      }
    }

    // A board's two devices share one open of its node. None of our devices reads input reports,
    // so the blocking mode that the node's first open sets is the only difference between the two,
    // and nothing depends on it.
    std::shared_ptr<OpenNode> node = openNode(info);
    if (!node) {
      errno = 0;
      hid_device* const dev = hid_open_path(path.c_str());
      if (dev == nullptr) return openFailure(operation, path, errno);
      node = std::make_shared<OpenNode>(dev);
      if (mode == OpenMode::NonBlocking) {
        errno = 0;
        if (hid_set_nonblocking(dev, 1) != 0) {
          const int error = errno;
          return ApiResult::failure(operation, ApiError::Io,
                                    "cannot make " + path + " non-blocking", error);
        }
      }
      remember(info, node);
    }

    out = std::make_unique<HidapiDevice>(std::move(node), std::move(info));
    return ApiResult::success(operation);
  }

 private:
  static bool ready() {
    const std::lock_guard lock(libraryMutex);
    return libraryReady;
  }

  static ApiResult notReady(const std::string& operation) {
    return ApiResult::failure(operation, ApiError::Io, "the HID library could not be started");
  }

  // Whether `path` is a node of the last listing and still the same node; then `info` is its
  // description from the listing.
  bool listedNode(const std::string& path, hidraw::HidrawInterface& info) {
    {
      const std::lock_guard lock(m_mutex);
      const auto listed = m_listed.find(path);
      if (listed == m_listed.end() || listed->second.deviceNumber == 0) return false;
      info = listed->second;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == info.deviceNumber;
  }

  // The node already open on the interface `info` describes, or null.
  std::shared_ptr<OpenNode> openNode(const hidraw::HidrawInterface& info) {
    const std::lock_guard lock(m_mutex);
    const auto open = m_open.find(info.devnode);
    if (open == m_open.end() || open->second.deviceNumber != info.deviceNumber) return nullptr;
    return open->second.node.lock();
  }

  void remember(const hidraw::HidrawInterface& info, const std::shared_ptr<OpenNode>& node) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_open, [](const auto& entry) { return entry.second.node.expired(); });
    m_open[info.devnode] = {node, info.deviceNumber};
  }

  struct KnownNode {
    std::weak_ptr<OpenNode> node;
    std::uint64_t deviceNumber = 0;
  };
  std::mutex m_mutex;  // the two maps: a platform may list and open on several threads
  std::map<std::string, hidraw::HidrawInterface> m_listed;  // the last listing, by node
  std::map<std::string, KnownNode> m_open;                  // the nodes open now, by node
};

ApiResult HidapiDevice::getAttributes(HidAttributes& out) {
  out.vendorId = m_info.id.vendor;
  out.productId = m_info.id.product;
  out.versionNumber = m_info.versionNumber;
  return ApiResult::success("read the attributes of " + m_info.devnode);
}

// The kernel hands over the report descriptor; the lengths come from our own reading of it.
ApiResult HidapiDevice::getFeatureReportLength(std::uint16_t& out) {
  out = 0;
  const std::string operation = "read the feature-report length of " + m_info.devnode;
  std::vector<std::uint8_t> descriptor;
  const ApiResult read = getReportDescriptor(operation, descriptor);
  if (!read.ok()) return read;
  return featureReportLengthOf(descriptor, operation, out);
}

ApiResult HidapiDevice::getReportDescriptor(const std::string& operation,
                                            std::vector<std::uint8_t>& out) {
  out.clear();

#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
#ifdef HID_API_MAX_REPORT_DESCRIPTOR_SIZE
  std::vector<std::uint8_t> buffer(HID_API_MAX_REPORT_DESCRIPTOR_SIZE);
#else
  std::vector<std::uint8_t> buffer(4096);
#endif
  errno = 0;
  const int got = hid_get_report_descriptor(m_device, buffer.data(), buffer.size());
  if (got < 0) {
    const int error = errno;
    if (!stillPresent()) return disconnected(operation, m_info.devnode, error);
    return ApiResult::failure(operation, ApiError::Io,
                              error != 0 ? "the kernel did not hand it over: " + systemErrorText(error)
                                         : std::string("the kernel did not hand it over"),
                              error);
  }
  buffer.resize(static_cast<std::size_t>(got));
  out = std::move(buffer);
  return ApiResult::success(operation);
#elif defined(__linux__)
  if (!stillPresent()) return disconnected(operation, m_info.devnode);
  ApiResult result = hidraw::readReportDescriptor(m_info.devnode, out);
  result.operation = operation;
  if (result.error == ApiError::NotFound) return disconnected(operation, m_info.devnode);
  return result;
#else
  return ApiResult::failure(operation, ApiError::Unsupported,
                            "this hidapi cannot read report descriptors");
#endif
}

ApiResult HidapiDevice::sendFeatureReport(std::span<const std::uint8_t> report) {
  // This runs once per record: nothing is built for a report that went out.
  const auto operationText = [&] { return "send a feature report to " + m_info.devnode; };
  if (report.empty())
    return ApiResult::failure(operationText(), ApiError::InvalidArgument, "the report is empty");
  if (report.size() > MaxFeatureReportBytes) {
    return ApiResult::failure(operationText(), ApiError::InvalidArgument,
                              "a report of " + std::to_string(report.size()) +
                                  " bytes is longer than the kernel accepts");
  }

  errno = 0;
  if (hid_send_feature_report(m_device, report.data(), report.size()) >= 0)
    return ApiResult::success("send report");
  const int error = errno;
  const std::string operation = operationText();

  if (!stillPresent() || error == ENODEV || error == ESHUTDOWN)
    return disconnected(operation, m_info.devnode, error);
  switch (error) {
    case EPIPE:  // the device stalled the control request
      return ApiResult::failure(operation, ApiError::Refused,
                                "the device rejected the report: " + systemErrorText(error), error);
    case EINVAL:
      return ApiResult::failure(operation, ApiError::InvalidArgument,
                                "the kernel rejected the report: " + systemErrorText(error), error);
    case 0:
      return ApiResult::failure(operation, ApiError::Io, "the report was not delivered");
    default:
      return ApiResult::failure(operation, ApiError::Io,
                                "the report was not delivered: " + systemErrorText(error), error);
  }
}

ApiResult HidapiDevice::getString(DeviceString which, std::u16string& out) {
  out.clear();
  const std::string operation =
      std::string("read the ") + toString(which) + " string of " + m_info.devnode;
  if (!stillPresent()) return disconnected(operation, m_info.devnode);

  // The strings were found where the node was described: the USB device's own, as the kernel
  // keeps them (UTF-8, the same text in every locale), or, with no USB device above the node,
  // the HID device's properties.
  if (m_info.usbDevice.empty()) {
    out = hidraw::hidPropertyString(m_info, which);
    return ApiResult::success(operation);
  }
  ApiResult result = hidraw::readUsbString(m_info.usbDevice, which, out);
  if (!result.ok() && !stillPresent()) return disconnected(operation, m_info.devnode);
  result.operation = operation;
  return result;
}

}  // namespace

std::unique_ptr<HidPlatform> makeHidapiPlatform() { return std::make_unique<HidapiPlatform>(); }

}  // namespace hidfw
