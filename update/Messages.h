#pragma once

// The words for what the update core reports as facts: one place, so that a condition reads the
// same wherever it is shown.

#include <filesystem>
#include <string>
#include <vector>

#include "device/Clock.h"
#include "update/FirmwareImage.h"
#include "update/UpdateResult.h"

namespace hidfw {

// Why an image is refused or could not be sent, naming the file (or every folder searched).
std::string imageProblemText(const ImageFacts& image);

// What happened in an update, for the user; empty for a plain Done and for NoDevice.
std::string updateMessage(const UpdateResult& result);

// "A", "A and B", "A, B and C".
std::string folderListText(const std::vector<std::filesystem::path>& folders);

// "30 s", "1.5 s".
std::string secondsText(Clock::Duration d);

// How an update left the board, in one sentence that every front end shows for that condition;
// empty for a board that took the whole image.
std::string boardConditionText(BoardCondition board);

}  // namespace hidfw
