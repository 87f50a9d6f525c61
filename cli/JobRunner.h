#pragma once

#include "cli/Session.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {

// Steps `job` to its end in a plain loop: again at once while it goes on, asleep until the time it
// names while it waits (waking in slices to look at the stop flag). Once the user asks to stop, the
// job is told so and stepped on until it ends, which it does before its next report or discovery.
const UpdateResult& runJob(UpdateJob& job, Session& session);

}  // namespace hidfw::cli
