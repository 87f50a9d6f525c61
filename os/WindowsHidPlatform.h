#pragma once

// The real HidPlatform on Windows, over the system's own HID interface (SetupAPI and hid.dll).

#include <cstdint>
#include <memory>

#include "device/HidPlatform.h"

namespace hidfw {

std::unique_ptr<HidPlatform> makeWindowsHidPlatform();

// The kind of a Windows error number (GetLastError) met by a call on a device. `opened` tells a
// call on an open device (where a device that is not there has left the bus) from an open.
ApiError windowsErrorKind(std::uint32_t error, bool opened);

}  // namespace hidfw
