#pragma once

// The options that Qt takes for itself from the command line while its application object is
// made. That happens only once the window system has been reached, so the program's own options
// are checked against what is left by this, earlier.

#include <string>
#include <vector>

namespace hidfw {

// `argv` (the program's name first) without Qt's options and their values: those of every
// platform (-platform, -style, -stylesheet, -reverse, -qwindowgeometry...) and those of X11
// (-display, -geometry, -title, -name...), each with one dash or two, anywhere on the line (Qt
// does not stop at "--"). An option that wants a value and comes last is kept.
std::vector<std::string> withoutToolkitOptions(int argc, const char* const* argv);

}  // namespace hidfw
