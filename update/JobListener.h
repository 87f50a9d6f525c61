#pragma once

#include <cstddef>
#include <cstdint>

#include "update/UpdateResult.h"

namespace hidfw {

enum class UpdateStage {
  LoaderCommandSent,  // the board was told to restart into its loader and closed
  WaitingForBoard,    // a discovery found no board yet
  Transferring,       // the image is about to be streamed
};

// A stage of the upgrade's wait, as it is reached (WaitTimeline holds the times).
enum class WaitStage {
  Left,         // the interface the command went to is gone
  Appeared,     // a device appeared on the board's port (timeline.appearedAs)
  OpenFailed,   // an accepted device back could not be opened (timeline.openFailure)
  OtherBoard,   // an accepted board that is not the one that left was found, and not taken
  Opened,       // the board back is open (DeviceState names the interface)
  FirstRecord,  // it took the first record
};

// Told by an update job what it has just done, on the thread that steps the job.
class JobListener {
 public:
  virtual ~JobListener() = default;

  virtual void stageChanged(UpdateStage) {}
  // The image was accepted and its first record is about to go out: show progress at 0.
  virtual void transferStarted(std::size_t /*totalRecords*/) {}
  // The upgrade's wait reached `stage`; `timeline` is what it saw so far.
  virtual void waitStageReached(WaitStage /*stage*/, const WaitTimeline& /*timeline*/) {}
  // After every report that the board took.
  virtual void recordSent(std::size_t /*sent*/, std::size_t /*total*/) {}
  // The image the transfer sends, whole and once, just before its stage Transferring: the very
  // bytes that were checked and that go out record by record. What a listener makes of them (a
  // digest of the image the board is sent) never depends on the path, which may name another file
  // by then.
  virtual void imageBytes(const std::uint8_t* /*bytes*/, std::size_t /*size*/) {}
};

}  // namespace hidfw
