#pragma once

// How every front end runs an update: the one place that makes the job a user asked for
// (LoadFirmware, UpgradeFirmware), and the plain loop that steps a job to its end on a clock,
// looking at a stop check. A window steps the job from its own event loop instead, one step per
// turn (app/common/WindowFlow), but makes it here.

#include <functional>
#include <memory>

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"
#include "update/FirmwareImage.h"
#include "update/JobListener.h"
#include "update/UpdateJob.h"
#include "update/UpdateResult.h"

namespace hidfw {

enum class UpdateFlow {
  Upgrade,  // the loader-entry report, the wait, the transfer
  Load,     // the transfer alone, to a board already in its loader
};

// What a job is made of. Every reference must outlive the job.
struct JobRequest {
  HidPlatform& platform;  // where the upgrade's wait looks for the board
  DeviceState& state;     // the board, found and opened
  const AcceptedDevices& accepted;
  ImageChoice images;
  Clock& clock;
  UpgradeOptions upgrade{};  // the upgrade's wait; a load has none
  JobListener* listener = nullptr;
};

// "2. Load Firmware": a TransferJob, the image streamed to the open board.
std::unique_ptr<UpdateJob> LoadFirmware(const JobRequest& request);
// "Upgrade Firmware": an UpgradeJob, the loader-entry report, the wait and the transfer.
std::unique_ptr<UpdateJob> UpgradeFirmware(const JobRequest& request);
// The one of the two that `flow` names.
std::unique_ptr<UpdateJob> makeJob(UpdateFlow flow, const JobRequest& request);

// True once the user asked to stop. An empty one never is.
using StopCheck = std::function<bool()>;

// Sleeps until `clock` reads `at`, in slices short enough that a stop is noticed at once; false as
// soon as a stop was asked for.
bool sleepUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested);

// Sleeps until `clock` reads `at` as sleepUntil does, and wakes early at a notice of `changes`.
enum class Woken { AtTime, Notice, Stop };
Woken waitUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested,
                DeviceChanges* changes);

// Steps `job` to its end in a plain loop: again at once while it goes on, asleep until the time it
// names while it waits (one call of waitUntil), and early at a notice of `changes` that interfaces
// came or went, which the job is told of (devicesChanged). Once the user asks to stop, the job is told so
// and stepped on until it ends, which it does before its next report or discovery. Several jobs
// may run so at once, each on a thread of its own, when `stopRequested` may be asked from any
// thread.
const UpdateResult& runJob(UpdateJob& job, Clock& clock, const StopCheck& stopRequested,
                           DeviceChanges* changes = nullptr);

}  // namespace hidfw
