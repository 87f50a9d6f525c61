#pragma once

// The system's own notice that HID interfaces came or went, so that a wait for a board that
// restarts can look again at once instead of at its next look.
//
// A platform that can watch the system for such notices gives a source from
// HidPlatform::watchChanges(); one that cannot gives none, and its waits look at their own cadence
// only. A notice says only that something changed: what changed is learnt by listing again. A
// source may give a notice for a change that turns out to concern another device; it must not
// lose one that comes between two calls of waitFor.
//
// Backends: on Linux a udev monitor on the hidraw and usb subsystems; on Windows a device-interface
// notification for the HID class, taken on a message-only window whose own thread pumps its
// messages and wakes waitFor. The simulated platform gives one at each leave and return of a board,
// on its own clock.

#include "device/Clock.h"

namespace hidfw {

class DeviceChanges {
 public:
  virtual ~DeviceChanges() = default;
  DeviceChanges() = default;
  DeviceChanges(const DeviceChanges&) = delete;
  DeviceChanges& operator=(const DeviceChanges&) = delete;

  // Waits at most `most` for a notice and takes every notice that is waiting. True as soon as
  // there was one, at once when one came since the last call (or since the source was made);
  // false once `most` has passed without one. A source of the real system blocks the calling
  // thread meanwhile; a simulated one moves its clock on instead. One thread calls it at a time.
  virtual bool waitFor(Clock::Duration most) = 0;
};

}  // namespace hidfw
