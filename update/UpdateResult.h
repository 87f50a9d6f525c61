#pragma once

// How an update ended, as facts. update/Messages turns them into words.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw {

enum class UpdateStatus {
  Done,                  // every record went out; the board is closed
  NoDevice,              // no board open: nothing was done at all
  ReportLengthInvalid,   // the board's feature reports cannot carry the command or a record
  ImageInvalid,          // the image is missing, unreadable or not whole records
  ReportFailed,          // the board did not take a report; nothing went out after it
  BoardDidNotReturn,     // no accepted board came back within the wait
  Stopped,               // the user asked to stop; everything is closed
};

// What the board was left as, so that a front end can say what finishes the job.
enum class BoardCondition {
  Untouched,        // nothing was sent (the board is as it was)
  LoaderRequested,  // told to restart into its loader; no record has gone out
  PartlyWritten,    // some records went out, not all
  Complete,         // every record went out
};

// Which report a board's feature-report length was too short for.
enum class ReportUse {
  Record,         // a firmware record: the report ID and 40 bytes
  LoaderCommand,  // the loader-entry command: the report ID and the 3-byte signature
};

struct ReportLengthFacts {
  ReportUse use = ReportUse::Record;
  std::size_t length = 0;  // the board's feature-report length; 0 when it is unknown
  std::size_t needed = 0;
  std::string descriptorError;  // why the length is unknown
};

// What the upgrade's wait saw of the board, each stage with its time since the loader command.
struct WaitTimeline {
  // The interface the command went to was gone: the first listing without it.
  std::optional<Clock::Duration> left;
  bool leftByNotice = false;  // that listing was made on the system's notice
  // The wait looked on the board's port only; where the system names none, on every port.
  bool heldToPort = false;
  // A device appeared on the board's port (on any port when the wait has none): the first one.
  std::optional<Clock::Duration> appeared;
  HidInterfaceInfo appearedAs;  // the latest one seen, and whether its IDs are accepted
  bool appearedAccepted = false;
  // The latest open (or first read) of an accepted device back that failed, and why.
  std::optional<Clock::Duration> openFailed;
  ApiResult openFailure;
  // An accepted board that is not the one that left was found (UpgradeJob says which are not):
  // the latest one, with its serial number. It was not taken, and nothing was sent to it.
  std::optional<Clock::Duration> otherBoard;
  HidInterfaceInfo otherBoardAs;
  std::string otherBoardSerial;
  std::optional<Clock::Duration> opened;       // the board back was opened and read
  std::optional<Clock::Duration> firstRecord;  // it took the first record
  std::optional<Clock::Duration> ended;        // the transfer ended

  // The latest of the stages before the transfer that the wait reached.
  enum class Reached { NeverLeft, Left, AppearedNotAccepted, OtherBoard, NotOpened, Opened };
  Reached reached() const;
  // From the first record to the transfer's end; zero when either is missing.
  Clock::Duration transferTime() const;
};

struct UpdateResult {
  UpdateStatus status = UpdateStatus::NoDevice;
  BoardCondition board = BoardCondition::Untouched;
  std::string message;  // what happened, in words (update/Messages); empty for a plain Done

  std::filesystem::path image;  // the image chosen (imageFacts.path)
  ImageFacts imageFacts;        // the image and its problem, once one was chosen
  std::size_t sent = 0;         // records the board took
  std::size_t total = 0;        // records in the image
  ApiResult failure;            // the platform's word when a report failed
  ReportLengthFacts reportLength;  // for ReportLengthInvalid

  // The upgrade: the loader-entry report's own result, once it was sent (kept as it was).
  std::optional<ApiResult> loaderReport;
  // The loader-entry report failed and the first discovery found the same board again, on the
  // same interface with the same identity: it did not take the command and never restarted.
  bool foundAgainWithoutRestart = false;
  Clock::Duration waited{};               // for BoardDidNotReturn: the bound on the wait
  std::optional<ApiResult> lastUnopened;  // for BoardDidNotReturn: a board seen but not opened
  WaitTimeline timeline;                  // the upgrade's wait

  bool ok() const { return status == UpdateStatus::Done; }
};

}  // namespace hidfw
