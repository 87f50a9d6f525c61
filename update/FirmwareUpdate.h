#pragma once

// The two update flows: streaming an image to the open board (LoadFirmware), and the full upgrade
// around it (UpgradeFirmware): loader-entry report, waiting for the board to come back, transfer.

#include <chrono>
#include <cstddef>
#include <string>

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/Discovery.h"
#include "device/HidPlatform.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareImage.h"
#include "update/UpdateObserver.h"

namespace hidfw {

// The smallest feature report that carries a record: the report ID and 40 bytes.
inline constexpr std::size_t MinTransferReportLength = 1 + ImageRecordSize;
// The smallest feature report that carries the loader command: the report ID and the signature.
inline constexpr std::size_t MinLoaderReportLength = 1 + 3;

enum class UpdateStatus {
  Done,                  // every record went out; the board is closed
  NoDevice,              // no board open: nothing was done at all
  ReportLengthInvalid,   // the board's feature reports cannot carry the command or a record
  ImageInvalid,          // the image is missing, unreadable or not whole records
  ImageReadFailed,       // the image could not be read while it was being sent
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

struct UpdateResult {
  UpdateStatus status = UpdateStatus::NoDevice;
  BoardCondition board = BoardCondition::Untouched;
  std::string message;  // what happened, for the user; empty for Done and NoDevice
  std::filesystem::path image;
  std::size_t sent = 0;   // records the board took
  std::size_t total = 0;  // records in the image
  ApiResult failure;      // the platform's word when a report failed

  bool ok() const { return status == UpdateStatus::Done; }
};

struct UpgradeOptions {
  Clock::Duration pollInterval = std::chrono::milliseconds(500);
  Clock::Duration waitTimeout = config::UpgradeWaitTimeout;
  std::array<std::uint8_t, 3> loaderSignature = config::LoaderSignature;
  // Put on every board that the wait finds (e.g. "the same serial"); empty accepts any.
  CandidateFilter waitFilter;
};

// Streams the image chosen by the board's ProductID to DeviceHandle, one record per feature report
// of FeatureReportByteLength bytes (byte 0 the report ID 0, bytes 1..40 the record, zeros after).
// On Done, and on Stopped, both handles are closed (DeviceHandle first); on every failure the
// board is left open so that the transfer can be tried again.
UpdateResult LoadFirmware(HidPlatform& platform, DeviceState& state,
                          const AcceptedDevices& accepted, const ImageChoice& images,
                          UpdateObserver& observer);

// Checks the image first and touches the board only when it is fit; then sends the loader-entry
// report on DeviceHandle, closes both handles, rediscovers every pollInterval until an accepted
// board is found or waitTimeout has passed, and runs LoadFirmware on the board found.
UpdateResult UpgradeFirmware(HidPlatform& platform, DeviceState& state,
                             const AcceptedDevices& accepted, const ImageChoice& images,
                             UpdateObserver& observer, Clock& clock,
                             const UpgradeOptions& options = {});

// The loader-entry report: report ID 0, the signature, zeros up to `length` (at least 4).
std::vector<std::uint8_t> buildLoaderReport(std::size_t length,
                                            const std::array<std::uint8_t, 3>& signature);

}  // namespace hidfw
