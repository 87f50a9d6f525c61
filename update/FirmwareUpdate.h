#pragma once

// The two update flows run to their end in one call: streaming an image to the open board
// (LoadFirmware), and the full upgrade around it (UpgradeFirmware). Each drives the matching job
// of update/UpdateJob.h and tells `observer` what it does.

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"
#include "update/FirmwareImage.h"
#include "update/UpdateJob.h"
#include "update/UpdateObserver.h"
#include "update/UpdateResult.h"

namespace hidfw {

// Steps `job` until it ends: before every step it asks the observer whether to stop, waits through
// the observer, and lets the observer handle its events after every report.
UpdateResult runToEnd(UpdateJob& job, Clock& clock, UpdateObserver& observer);

// A TransferJob, run to its end.
UpdateResult LoadFirmware(DeviceState& state, const AcceptedDevices& accepted,
                          const ImageChoice& images, UpdateObserver& observer);

// An UpgradeJob, run to its end.
UpdateResult UpgradeFirmware(HidPlatform& platform, DeviceState& state,
                             const AcceptedDevices& accepted, const ImageChoice& images,
                             UpdateObserver& observer, Clock& clock,
                             const UpgradeOptions& options = {});

}  // namespace hidfw
