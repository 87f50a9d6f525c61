#pragma once

#include "device/Clock.h"
#include "update/JobListener.h"

namespace hidfw {

// How LoadFirmware and UpgradeFirmware, which drive a job to its end in one call, reach the
// screen. Every call happens on the caller's thread.
class UpdateObserver : public JobListener {
 public:
  // Let the front end handle what is pending (repaint, input) between two reports.
  virtual void pumpEvents() {}
  // Asked before every step of the job: true stops it before its next report or discovery.
  virtual bool stopRequested() { return false; }
  // Wait `d` on `clock`; a front end that must stay responsive handles its events meanwhile and
  // may return early once a stop has been requested.
  virtual void pause(Clock& clock, Clock::Duration d) { clock.sleepFor(d); }
};

}  // namespace hidfw
