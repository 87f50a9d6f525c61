#pragma once

#include <cstddef>

#include "device/Clock.h"

namespace hidfw {

enum class UpdateStage {
  LoaderCommandSent,  // the board was told to restart into its loader and closed
  WaitingForBoard,    // a discovery found no board yet
  Transferring,       // the image is about to be streamed
};

// How the update flows reach the screen. Every call happens on the caller's thread.
class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;

  virtual void stageChanged(UpdateStage) {}
  // The image was accepted and its first record is about to go out: show progress at 0.
  virtual void transferStarted(std::size_t /*totalRecords*/) {}
  // After every report that the board took.
  virtual void recordSent(std::size_t /*sent*/, std::size_t /*total*/) {}
  // Let the front end handle what is pending (repaint, input) between two reports.
  virtual void pumpEvents() {}
  // Asked before every report and after every pause: true stops the flow there.
  virtual bool stopRequested() { return false; }
  // Wait `d` on `clock`; a front end that must stay responsive handles its events meanwhile and
  // may return early once a stop has been requested.
  virtual void pause(Clock& clock, Clock::Duration d) { clock.sleepFor(d); }
};

}  // namespace hidfw
