#pragma once

// Whether the window system that Qt will be asked for can be reached. Qt decides this only while
// its application object is made, and when no platform plugin can start it aborts the process;
// this looks first, with Qt's own rules for choosing the platform.

#include <functional>
#include <optional>
#include <string>

namespace hidfw {

// The value of an environment variable, or empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// What is missing, e.g. "DISPLAY is not set", or nothing when the chosen platform may work.
// Platforms that need no display server (offscreen, a framebuffer) are left to Qt.
std::optional<std::string> missingDisplay(int argc, const char* const* argv,
                                          const EnvironmentLookup& environment);

}  // namespace hidfw
