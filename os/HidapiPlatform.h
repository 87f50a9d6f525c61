#pragma once

// The real HidPlatform, over hidapi (hidraw) and, on Linux, the kernel's own listing.

#include <memory>

#include "device/HidPlatform.h"

namespace hidfw {

// hidapi is initialised by the first instance and shut down with the last one.
std::unique_ptr<HidPlatform> makeHidapiPlatform();

}  // namespace hidfw
