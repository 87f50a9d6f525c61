#pragma once

// How the window's process ends, as its manual page lists it.

namespace hidfw::WindowExit {

constexpr int Ok = 0;               // updated, or closed with the board as it was
constexpr int CannotStart = 1;      // no display, no HID library, or no simulation
constexpr int UsageError = 2;       // the command line was not understood
constexpr int BoardUnfinished = 3;  // the board was left partly written or in its loader

}  // namespace hidfw::WindowExit
