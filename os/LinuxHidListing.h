#pragma once

// The kernel's own view of hidraw interfaces, read through libudev and sysfs. Internal to the
// hidapi backend: only HidapiPlatform.cpp and the backend tests include this header.
//
// The listing never trusts the system to hold still: a board that restarts into its loader drops
// its hidraw node in the middle of a scan, so every lookup that comes back empty just leaves that
// interface out.

#include "device/DeviceChanges.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/HidPlatform.h"

namespace hidfw::hidraw {

// The three numbers of a HID_ID property, "0003:00001209:00000001" (bus:vendor:product, hex).
struct HidId {
  std::uint16_t bus = 0;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;

  friend bool operator==(const HidId&, const HidId&) = default;
};

// Exactly three non-empty hex fields separated by ':', each at most 0xFFFF; anything else is
// nullopt.
std::optional<HidId> parseHidId(std::string_view text);

// Where a device node sorts in a listing: the N of a ".../hidrawN" name, so that hidraw2 comes
// before hidraw10; names without such a number sort after all numbered ones. The second member
// breaks ties by the whole path.
std::pair<std::uint64_t, std::string_view> listingSortKey(std::string_view devnode);

// Where a HID device is plugged in, from its HID_PHYS property: the text without the "/inputN"
// that names the interface ("usb-0000:00:14.0-1.2/input0" gives "usb-0000:00:14.0-1.2").
std::string portFromPhys(std::string_view phys);

// "hidraw7" for "/dev/hidraw7"; nullopt when the last path component is not hidraw<digits>.
std::optional<std::string> hidrawNodeName(std::string_view devnode);

// One hidraw interface as sysfs describes it.
struct HidrawInterface {
  std::string devnode;               // "/dev/hidraw3"
  HidId id;
  std::uint16_t versionNumber = 0;   // bcdDevice of the USB device above it, 0 when there is none
  std::string serial;                // HID_UNIQ, may be empty
  std::string port;                  // portFromPhys of HID_PHYS, may be empty
  std::string instance;              // hidDeviceName of the node, may be empty
  std::uint64_t deviceNumber = 0;    // the node's dev_t, 0 when unknown
  std::string name;                  // HID_NAME, may be empty
  // The sysfs directory of the USB device above the node, found once when the node is described;
  // empty when there is none (a uhid board, a Bluetooth one).
  std::string usbDevice;
};

// Every hidraw interface present now, in listing order (listingSortKey). Interfaces that vanish
// during the scan are left out. Fails only when the system cannot be asked at all.
ApiResult listHidrawInterfaces(std::vector<HidrawInterface>& out);

// The description of the hidraw node at devnode, read afresh from sysfs. NotFound when the path
// does not exist or vanished while being read, PermissionDenied when it cannot be looked at,
// InvalidArgument when it is not a hidraw character device.
ApiResult describeHidrawNode(const std::string& devnode, HidrawInterface& out);

// The system's notices that hidraw or USB devices came or went: the kernel's own, which come at
// once, and udev's, which come once udev has set the node up (its owner and access list), so that
// an open refused in between is tried again at udev's notice. Nullptr when neither can be watched.
std::unique_ptr<DeviceChanges> watchHidrawChanges();

// The report descriptor the kernel keeps for a hidraw node:
// <sysfsRoot>/class/hidraw/<node>/device/report_descriptor, node being the last component of
// devnode. InvalidArgument when devnode is not a hidraw node name, NotFound when the file is
// missing.
ApiResult readReportDescriptor(const std::string& devnode, std::vector<std::uint8_t>& out,
                               const std::string& sysfsRoot = "/sys");

// The name of the HID device that a hidraw node belongs to, the last component of where the link
// <sysfsRoot>/class/hidraw/<node>/device points, e.g. "0003:1209:0001.0005". The kernel numbers
// every HID device it adds, so a board that leaves and comes back, over USB or uhid, is another HID
// device even when it gets the same hidraw node name. Empty when devnode is not a hidraw node name
// or sysfs lists no such node.
std::string hidDeviceName(const std::string& devnode, const std::string& sysfsRoot = "/sys");

// One of the strings that a USB device holds, from its sysfs directory `usbDevice`
// (HidrawInterface::usbDevice). The kernel reads the device's string descriptors when it is
// attached and keeps them there as UTF-8, in the files manufacturer, product and serial. A string
// the device does not give has no file (the kernel keeps no empty string either): that reads as an
// empty string. NotFound when the USB device has gone, Io when the file is there but cannot be
// read.
ApiResult readUsbString(const std::string& usbDevice, DeviceString which, std::u16string& out);

// One of the strings of an interface with no USB device above it, from its HID device's
// properties, as the system's HID library gives them: no manufacturer, HID_NAME as the product,
// HID_UNIQ as the serial number.
std::u16string hidPropertyString(const HidrawInterface& info, DeviceString which);

// UTF-32 code points (what hidapi's wide strings hold on Linux) as UTF-16 code units: code points
// above U+FFFF become surrogate pairs; surrogate code points and values above U+10FFFF become
// U+FFFD.
std::u16string utf16FromCodePoints(std::u32string_view codePoints);

// UTF-8 as UTF-16 code units, whatever the process locale; each byte that does not belong to a
// well-formed sequence becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

}  // namespace hidfw::hidraw
