#pragma once

#include <functional>
#include <memory>

#include "cli/Commands.h"
#include "cli/Session.h"
#include "device/Clock.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {

// The transfer job for load, the upgrade job (with `upgrade`'s wait) for upgrade.
std::unique_ptr<UpdateJob> makeUpdateJob(Flow flow, HidPlatform& platform, DeviceState& state,
                                         const AcceptedDevices& accepted, ImageChoice images,
                                         Clock& clock, UpgradeOptions upgrade,
                                         JobListener* listener);

// True once the user asked to stop.
using StopCheck = std::function<bool()>;

// Sleeps until `clock` reads `at`, in slices short enough that a stop is noticed at once; false as
// soon as a stop was asked for.
bool sleepUntil(Clock& clock, Clock::Duration at, const StopCheck& stopRequested);

// Steps `job` to its end in a plain loop: again at once while it goes on, asleep until the time it
// names while it waits (waking in slices to look at the stop flag). Once the user asks to stop, the
// job is told so and stepped on until it ends, which it does before its next report or discovery.
// Several jobs may run so at once, each on a thread of its own, when `stopRequested` may be asked
// from any thread.
const UpdateResult& runJob(UpdateJob& job, Clock& clock, const StopCheck& stopRequested);
const UpdateResult& runJob(UpdateJob& job, Session& session);

}  // namespace hidfw::cli
