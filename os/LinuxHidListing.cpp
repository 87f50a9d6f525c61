/*
 * Finds the hidraw interfaces on Linux and reads what sysfs and udev say about them, without
 * opening the device nodes. A full listing and a lookup of one node both end in the same
 * describing step, which gathers a udev device and its HID and USB parents into one
 * HidrawInterface. The report descriptor and the USB strings are read later from sysfs files,
 * found through the node name or the USB directory that step recorded. A watcher waits on udev
 * monitors and says only that something changed, so its caller has to list again. Devices may
 * leave between any two steps, so much of the error handling tells a vanished device from a real
 * failure.
 */
#include "os/LinuxHidListing.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

namespace hidfw::hidraw {
namespace {

constexpr std::uint32_t MaxHex16 = 0xFFFF;
// Far above the 4096 bytes the kernel allows a report descriptor; a file longer than this is not
// one.
constexpr std::size_t MaxDescriptorBytes = 64 * 1024;

// The whole text has to be hex digits: from_chars takes no sign and no 0x here, and anything left
// over fails the ptr check. Leading zeros do not count against the range, so "00001234" gives
// 0x1234, while "10000" is refused as above 0xFFFF.
std::optional<std::uint16_t> parseHex16(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 16);
  if (ec != std::errc{} || ptr != end || value > MaxHex16) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Each overload gives back the one reference that the matching udev call returned. Only objects
// this code owns may go into these pointers; a parent device or a list entry is borrowed and must
// stay a raw pointer.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using EnumeratePtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;
using MonitorPtr = std::unique_ptr<udev_monitor, UdevDeleter>;

// A monitor of `source` ("kernel" or "udev") on the hidraw and usb subsystems, receiving; nullptr
// when it cannot be had.
MonitorPtr hidMonitor(udev* u, const char* source) {
  MonitorPtr monitor(udev_monitor_new_from_netlink(u, source));
  if (!monitor) return nullptr;
  // The matches are added before receiving is switched on, because that is when libudev puts the
  // filter on the socket. Asking for the usb_device type leaves out the events of a USB device's
  // separate interfaces.
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "hidraw", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0)
    return nullptr;
  return monitor;
}

// Owns the udev context and its receiving monitors. Members are destroyed in reverse order, so the
// monitors go before the context they were made from; keep m_udev declared first.
class UdevChanges final : public DeviceChanges {
 public:
  UdevChanges(UdevPtr u, std::vector<MonitorPtr> monitors)
      : m_udev(std::move(u)), m_monitors(std::move(monitors)) {}

  bool waitFor(Clock::Duration most) override {
    std::vector<pollfd> fds;
    for (const MonitorPtr& m : m_monitors) fds.push_back({udev_monitor_get_fd(m.get()), POLLIN, 0});
    // The count is taken as microseconds and split for ppoll: 1500000 becomes 1 s and 500000000
    // ns. A negative wait becomes 0, which makes ppoll look once and return.
    const auto micro = std::max<std::int64_t>(0, most.count());
    const timespec timeout{static_cast<time_t>(micro / 1000000),
                           static_cast<long>(micro % 1000000) * 1000};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready <= 0) return false;  // the time passed, or a signal came: the caller looks anyway
    bool notice = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Every event waiting is taken: one notice stands for all of them.
      while (DevicePtr d{udev_monitor_receive_device(m_monitors[i].get())}) notice = true;
    }
    // Still false when a socket was readable but no device could be received from it.
    return notice;
  }

 private:
  UdevPtr m_udev;
  std::vector<MonitorPtr> m_monitors;
};

// Closes its descriptor exactly once, which is why it cannot be copied. It accepts the -1 of a
// failed open, so the result can be wrapped first and checked afterwards.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What sysfs says about one hidraw device; nullopt when any part of it is missing, which is what
// a device that is going away looks like.
std::optional<HidrawInterface> describeDevice(udev_device* raw) {
  const char* devnode = udev_device_get_devnode(raw);
  if (devnode == nullptr) return std::nullopt;

  // The parent and the strings read from it belong to raw, so they are valid only while the caller
  // keeps raw alive.
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
  if (hid == nullptr) return std::nullopt;
  const char* hidId = udev_device_get_property_value(hid, "HID_ID");
  if (hidId == nullptr) return std::nullopt;
  const std::optional<HidId> id = parseHidId(hidId);
  if (!id) return std::nullopt;

  HidrawInterface info;
  info.devnode = devnode;
  info.id = *id;
  info.deviceNumber = udev_device_get_devnum(raw);
  // From here on nothing is required: a property that is absent leaves its field as it was, and
  // the interface is still reported.
  if (const char* uniq = udev_device_get_property_value(hid, "HID_UNIQ")) info.serial = uniq;
  if (const char* phys = udev_device_get_property_value(hid, "HID_PHYS"))
    info.port = portFromPhys(phys);
  if (const char* name = udev_device_get_property_value(hid, "HID_NAME")) info.name = name;
  info.instance = hidDeviceName(info.devnode);

  // Parents belong to the child device: they are not unreferenced here.
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
    // A HID device that is not on USB has no such parent, and then neither the USB directory nor
    // the version is filled in. readUsbString takes this directory to find the string files.
    if (const char* dir = udev_device_get_syspath(usb)) info.usbDevice = dir;
    if (const char* bcd = udev_device_get_sysattr_value(usb, "bcdDevice")) {
      // parseHex16 refuses trailing characters, so a line break left on the value would turn a
      // good version into 0. "0210" gives 0x0210; text that is not hex gives 0.
      std::string_view text(bcd);
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
      info.versionNumber = parseHex16(text).value_or(0);
    }
  }
  return info;
}

// Takes the error as a parameter, since errno may change while the messages are put together.
// ENOTDIR counts as not found too: a part of the path above the last name is not a directory.
ApiResult statFailure(const std::string& operation, const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ApiResult::failure(operation, ApiError::NotFound, path + " does not exist", error);
    case EACCES:
    case EPERM:
      return ApiResult::failure(operation, ApiError::PermissionDenied,
                                "cannot look at " + path + ": " + systemErrorText(error), error);
    default:
      return ApiResult::failure(operation, ApiError::Io,
                                "cannot look at " + path + ": " + systemErrorText(error), error);
  }
}

// The code point of the well-formed UTF-8 sequence at the start of `text`, and its length; a
// length of 0 when there is none.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view text) {
  // The text must not be empty, as byte 0 is read unchecked. The cast keeps bytes from 0x80 up
  // from turning negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  // The smallest code point that needs a sequence of this length. It exposes overlong forms: C0 AF
  // decodes to 0x2F, which is below 0x80 and so is refused.
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07u, least = 0x10000;
  } else {
    // A continuation byte (80 to BF) or a byte from F8 up cannot start a sequence.
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
    // 0x20AC.
    cp = (cp << 6) | (byte(i) & 0x3Fu);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, length};
}

// Whether devnode is still the character device rdev.
bool sameNodeStillThere(const std::string& devnode, dev_t rdev) {
  // The device number is compared as well as the path, since another device may have taken the
  // same name in the meantime.
  struct stat st {};
  return ::stat(devnode.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev;
}

}  // namespace

// Reads three hex fields parted by colons, as in "0003:00001234:0000ABCD", which gives 0x0003,
// 0x1234 and 0xABCD.
std::optional<HidId> parseHidId(std::string_view text) {
  std::optional<std::uint16_t> fields[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t colon = text.find(':');
    const bool last = i == 2;
    // The first two fields must be followed by a colon and the third must not, so "0003:1234"
    // fails at the second field and a fourth field fails at the third.
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    fields[i] = parseHex16(text.substr(0, colon));
    if (!fields[i]) return std::nullopt;
    if (!last) text.remove_prefix(colon + 1);
  }
  return HidId{*fields[0], *fields[1], *fields[2]};
}

// Cuts the interface number off, so that the interfaces of one USB device get the same port:
// "usb-0000:00:14.0-2/input1" becomes "usb-0000:00:14.0-2". Text that does not end in "/input" and
// digits is returned whole.
std::string portFromPhys(std::string_view phys) {
  constexpr std::string_view Interface = "/input";
  const std::size_t slash = phys.rfind(Interface);
  if (slash == std::string_view::npos) return std::string(phys);
  const std::string_view number = phys.substr(slash + Interface.size());
  const bool digits = !number.empty() && std::all_of(number.begin(), number.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  return std::string(digits ? phys.substr(0, slash) : phys);
}

// Sorts by number and not by text, so hidraw2 comes before hidraw10. Other names, and numbers too
// large for 64 bits, go last, ordered by their text. The key holds a view of devnode and must not
// outlive it.
std::pair<std::uint64_t, std::string_view> listingSortKey(std::string_view devnode) {
  constexpr std::uint64_t Unnumbered = std::numeric_limits<std::uint64_t>::max();
  if (!hidrawNodeName(devnode)) return {Unnumbered, devnode};
  // hidrawNodeName has made sure that the name ends in at least one digit. In "/dev/hidraw10" the
  // last other character is at index 10, so the digits start at 11.
  const std::string_view digits = devnode.substr(devnode.find_last_not_of("0123456789") + 1);
  std::uint64_t number = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc{}) return {Unnumbered, devnode};
  return {number, devnode};
}

// Looks only at the last part of the path and wants "hidraw" followed by nothing but digits. The
// result therefore holds no slash, and callers can put it into a sysfs path as a single directory
// name.
std::optional<std::string> hidrawNodeName(std::string_view devnode) {
  constexpr std::string_view Prefix = "hidraw";
  const std::size_t slash = devnode.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? devnode : devnode.substr(slash + 1);
  if (name.size() <= Prefix.size() || name.substr(0, Prefix.size()) != Prefix) return std::nullopt;
  const std::string_view digits = name.substr(Prefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::string(name);
}

ApiResult listHidrawInterfaces(std::vector<HidrawInterface>& out) {
  static const std::string Operation = "list HID interfaces";
  out.clear();

  // Cleared so that the error reported after a failed udev_new is not one left over from an
  // earlier call.
  errno = 0;
  const UdevPtr context(udev_new());
  if (!context) {
    const int error = errno;
    return ApiResult::failure(Operation, ApiError::Io,
                              "cannot reach the device database: " + systemErrorText(error), error);
  }
  const EnumeratePtr enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) {
    const int error = errno;
    return ApiResult::failure(Operation, ApiError::Io,
                              "cannot start a device scan: " + systemErrorText(error), error);
  }
  int status = udev_enumerate_add_match_subsystem(enumerate.get(), "hidraw");
  // This call returns a negative errno value, unlike the ones above that return a pointer, so the
  // sign is turned for the message.
  if (status < 0) {
    return ApiResult::failure(Operation, ApiError::Io,
                              "cannot start a device scan: " + systemErrorText(-status), -status);
  }
  // A scan that trips over a device leaving the bus still lists the others, so an error counts
  // only when nothing at all was listed.
  status = udev_enumerate_scan_devices(enumerate.get());
  udev_list_entry* const first = udev_enumerate_get_list_entry(enumerate.get());
  // ENOENT and ENODEV with nothing listed pass as success with an empty list.
  if (status < 0 && first == nullptr && status != -ENOENT && status != -ENODEV) {
    return ApiResult::failure(Operation, ApiError::Io,
                              "the device scan failed: " + systemErrorText(-status), -status);
  }

  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, first) {
    const char* syspath = udev_list_entry_get_name(entry);
    if (syspath == nullptr) continue;
    const DevicePtr raw(udev_device_new_from_syspath(context.get(), syspath));
    // A device that left after the scan is skipped, as is one that describeDevice can no longer
    // describe in full.
    if (!raw) continue;
    if (std::optional<HidrawInterface> info = describeDevice(raw.get()))
      out.push_back(std::move(*info));
  }

  std::sort(out.begin(), out.end(), [](const HidrawInterface& a, const HidrawInterface& b) {
    return listingSortKey(a.devnode) < listingSortKey(b.devnode);
  });
  return ApiResult::success(Operation);
}

ApiResult describeHidrawNode(const std::string& devnode, HidrawInterface& out) {
  const std::string operation = "describe " + devnode;

  struct stat st {};
  if (::stat(devnode.c_str(), &st) != 0) return statFailure(operation, devnode, errno);
  if (!S_ISCHR(st.st_mode)) {
    return ApiResult::failure(operation, ApiError::InvalidArgument,
                              devnode + " is not a device node");
  }

  errno = 0;
  const UdevPtr context(udev_new());
  if (!context) {
    const int error = errno;
    return ApiResult::failure(operation, ApiError::Io,
                              "cannot reach the device database: " + systemErrorText(error), error);
  }
  // Called when udev has no full record. The device may have left since the first stat, so the
  // node is checked again, and only if it is unchanged is the given failure reported.
  auto vanishedOr = [&](ApiResult otherwise) {
    if (!sameNodeStillThere(devnode, st.st_rdev))
      return ApiResult::failure(operation, ApiError::NotFound, devnode + " has gone away");
    return otherwise;
  };

  // Looked up by device number and not by name, so a symbolic link to a hidraw node works too:
  // stat has already followed it.
  const DevicePtr raw(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
  if (!raw) {
    return vanishedOr(ApiResult::failure(operation, ApiError::Io,
                                         "sysfs holds no record of " + devnode));
  }
  const char* subsystem = udev_device_get_subsystem(raw.get());
  if (subsystem == nullptr) {
    return vanishedOr(ApiResult::failure(operation, ApiError::Io,
                                         "sysfs holds no subsystem for " + devnode));
  }
  if (std::string_view(subsystem) != "hidraw") {
    return ApiResult::failure(operation, ApiError::InvalidArgument,
                              devnode + " is not a HID interface");
  }
  std::optional<HidrawInterface> info = describeDevice(raw.get());
  if (!info) {
    return vanishedOr(ApiResult::failure(operation, ApiError::Io,
                                         "sysfs holds no HID identity for " + devnode));
  }
  out = std::move(*info);
  // The caller's own path replaces the one udev gave, which may differ when a link was passed. The
  // instance was already worked out from udev's name, so it is not affected.
  out.devnode = devnode;
  out.deviceNumber = st.st_rdev;
  return ApiResult::success(operation);
}

std::unique_ptr<DeviceChanges> watchHidrawChanges() {
  UdevPtr u(udev_new());
  if (!u) return nullptr;
  // One working monitor is enough. Kernel events come as soon as the device changes, udev events
  // once its rules have run, so one plugged device can cause a notice from each.
  std::vector<MonitorPtr> monitors;
  for (const char* source : {"kernel", "udev"})
    if (MonitorPtr m = hidMonitor(u.get(), source)) monitors.push_back(std::move(m));
  if (monitors.empty()) return nullptr;
  return std::make_unique<UdevChanges>(std::move(u), std::move(monitors));
}

// On success out holds at least one byte; on failure it is empty, even if part of the file had
// been read.
ApiResult readReportDescriptor(const std::string& devnode, std::vector<std::uint8_t>& out,
                               const std::string& sysfsRoot) {
  const std::string operation = "read the report descriptor of " + devnode;
  out.clear();

  const std::optional<std::string> node = hidrawNodeName(devnode);
  if (!node) {
    return ApiResult::failure(operation, ApiError::InvalidArgument,
                              devnode + " is not a hidraw device node");
  }
  const std::string file = sysfsRoot + "/class/hidraw/" + *node + "/device/report_descriptor";

  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case ENODEV:
        return ApiResult::failure(operation, ApiError::NotFound,
                                  "the kernel lists no " + *node, error);
      case EACCES:
      case EPERM:
        return ApiResult::failure(operation, ApiError::PermissionDenied,
                                  "cannot read " + file + ": " + systemErrorText(error), error);
      default:
        return ApiResult::failure(operation, ApiError::Io,
                                  "cannot read " + file + ": " + systemErrorText(error), error);
    }
  }

  std::uint8_t chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      const int error = errno;
      // A signal interrupted the read before it gave any data, so it is simply tried again.
      if (error == EINTR) continue;
      out.clear();
      const ApiError kind = error == ENODEV ? ApiError::NotFound : ApiError::Io;
      return ApiResult::failure(operation, kind,
                                "cannot read " + file + ": " + systemErrorText(error), error);
    }
    out.insert(out.end(), chunk, chunk + got);
    // Checked after each chunk, so out never grows by more than one chunk past the limit.
    if (out.size() > MaxDescriptorBytes) {
      out.clear();
      return ApiResult::failure(operation, ApiError::Io, file + " is too long to be a descriptor");
    }
  }
  if (out.empty())
    return ApiResult::failure(operation, ApiError::Io, "the kernel holds an empty descriptor");
  return ApiResult::success(operation);
}

// The link's own target names the HID device: one readlink, with nothing above it resolved.
std::string hidDeviceName(const std::string& devnode, const std::string& sysfsRoot) {
  // With a link that ends in "0003:1234:ABCD.0007", that last part is the result. A name that is
  // not a hidraw node, or a link that cannot be read, gives an empty string.
  const std::optional<std::string> node = hidrawNodeName(devnode);
  if (!node) return {};
  std::error_code error;
  const std::filesystem::path target =
      std::filesystem::read_symlink(sysfsRoot + "/class/hidraw/" + *node + "/device", error);
  return error ? std::string() : target.filename().string();
}

ApiResult readUsbString(const std::string& usbDevice, DeviceString which, std::u16string& out) {
  const char* name = "serial";
  switch (which) {
    case DeviceString::Manufacturer: name = "manufacturer"; break;
    case DeviceString::Product: name = "product"; break;
    case DeviceString::SerialNumber: name = "serial"; break;
  }
  const std::string file = usbDevice + "/" + name;
  const std::string operation =
      std::string("read the ") + toString(which) + " string of " + usbDevice;
  out.clear();

  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Kept before the stat below, which may change errno.
    const int error = errno;
    struct stat st {};
    // No file, in a USB device that is still there: a string the board does not give.
    if (error == ENOENT && ::stat(usbDevice.c_str(), &st) == 0)
      return ApiResult::success(operation);
    if (error == ENOENT || error == ENOTDIR)
      return ApiResult::failure(operation, ApiError::NotFound, usbDevice + " has gone away", error);
    return ApiResult::failure(operation, ApiError::Io,
                              "cannot read " + file + ": " + systemErrorText(error), error);
  }
  std::string text;
  char chunk[512];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      return ApiResult::failure(operation, ApiError::Io,
                                "cannot read " + file + ": " + systemErrorText(error), error);
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();  // sysfs ends each value so
  out = utf16FromUtf8(text);
  return ApiResult::success(operation);
}

// Answers from what describeDevice already stored, without reading sysfs again. The manufacturer
// is empty because HidrawInterface gets no separate value for it.
std::u16string hidPropertyString(const HidrawInterface& info, DeviceString which) {
  switch (which) {
    case DeviceString::Manufacturer: return {};
    case DeviceString::Product: return utf16FromUtf8(info.name);
    case DeviceString::SerialNumber: return utf16FromUtf8(info.serial);
  }
  return {};
}

std::u16string utf16FromUtf8(std::string_view text) {
  std::u32string codePoints;
  codePoints.reserve(text.size());
  while (!text.empty()) {
    const auto [cp, length] = decodeUtf8(text);
    // A bad byte becomes one U+FFFD and decoding goes on at the next byte, so the loop always
    // moves forward. A sequence cut off after E2 82 gives two of them.
    codePoints += length == 0 ? U'\uFFFD' : cp;
    text.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return utf16FromCodePoints(codePoints);
}

std::u16string utf16FromCodePoints(std::u32string_view codePoints) {
  std::u16string units;
  units.reserve(codePoints.size());
  for (const char32_t cp : codePoints) {
    // decodeUtf8 lets no such value through, so this matters for callers that pass code points of
    // their own.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      units += u'\uFFFD';
    } else if (cp > 0xFFFF) {
      // Splits the 20 bits above 0x10000 into a surrogate pair. For U+1F600 the offset is 0xF600;
      // its upper ten bits are 0x3D and its lower ten 0x200, giving D83D DE00.
      const char32_t offset = cp - 0x10000;
      units += static_cast<char16_t>(0xD800 + (offset >> 10));
      units += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  return units;
}

}  // namespace hidfw::hidraw
