#pragma once

// The real HidPlatform on Windows, over the system's own HID interface (SetupAPI and hid.dll).

#include <cstdint>
#include <memory>
#include <string>

#include "device/HidPlatform.h"

namespace hidfw {

std::unique_ptr<HidPlatform> makeWindowsHidPlatform();

// The kind of a Windows error number (GetLastError) met by a call on a device. `opened` tells a
// call on an open device (where a device that is not there has left the bus) from an open.
ApiError windowsErrorKind(std::uint32_t error, bool opened);

// Whether a device node's name (the configuration manager's device ID) is that of a USB device
// ("USB\VID_1209&PID_0001\6&1A2B3C4D&0&2"), not of one of its functions
// ("USB\VID_1209&PID_0001&MI_00\...") nor of a node on another bus. Such a device's location is a
// board's port, and its name groups the interfaces of one board.
bool isUsbDeviceName(const std::wstring& id);

}  // namespace hidfw
