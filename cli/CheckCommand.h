#pragma once

// hidfw-cli check: an update taken up to its first byte sent (the boards chosen and opened, their
// capabilities read, each board's image found, checked and pinned), then, for each board, what
// would be sent to it. The station runs it as it runs an update, with each board's job taken
// through its checks alone.

#include <string>

#include "cli/Commands.h"
#include "cli/ImagePins.h"
#include "cli/Outcome.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {

// Takes `job` through its checks, which send nothing; true when they passed and its next step
// would send the board its first report (the loader command, or for a load the first record).
bool passesChecks(UpdateJob& job);

// The outcome of a board whose checks passed: ready, with what an update would send it.
void settleReady(BoardOutcome& outcome, Flow flow, const UpdateResult& checked,
                 const BoardImage& image, Clock::Duration duration);

}  // namespace hidfw::cli
