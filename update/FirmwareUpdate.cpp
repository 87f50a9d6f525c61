#include "update/FirmwareUpdate.h"

#include <algorithm>
#include <vector>

namespace hidfw {
namespace {

// How a refusal ends, by what the board had already been sent.
std::string nothingSent(BoardCondition before) {
  if (before == BoardCondition::LoaderRequested)
    return " The board was told to restart into its loader and came back, but no record was "
           "sent to it: it is waiting in its loader.";
  return " Nothing was sent to the board.";
}

std::string lengthProblem(const HidCaps& caps, std::size_t needed, const char* purpose,
                          BoardCondition before) {
  if (caps.FeatureReportByteLength == 0) {
    return "The length of the board's feature reports is unknown (" +
           (caps.descriptorError.empty() ? std::string("no report descriptor")
                                         : caps.descriptorError) +
           "), so it cannot be sent " + purpose + "." + nothingSent(before);
  }
  if (caps.FeatureReportByteLength < needed) {
    return "The board's feature reports are " + std::to_string(caps.FeatureReportByteLength) +
           " bytes long; " + purpose + " needs at least " + std::to_string(needed) + "." +
           nothingSent(before);
  }
  return {};
}

UpdateResult refused(UpdateStatus status, std::string message, BoardCondition board) {
  UpdateResult r;
  r.status = status;
  r.board = board;
  r.message = std::move(message);
  return r;
}

std::string seconds(Clock::Duration d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  text += " s";
  return text;
}

}  // namespace

std::vector<std::uint8_t> buildLoaderReport(std::size_t length,
                                            const std::array<std::uint8_t, 3>& signature) {
  std::vector<std::uint8_t> report(std::max(length, MinLoaderReportLength), 0);
  std::copy(signature.begin(), signature.end(), report.begin() + 1);
  return report;
}

namespace {

// The transfer, for a board that `before` says what was already sent to.
UpdateResult transferImage(DeviceState& state,
                           const AcceptedDevices& accepted, const ImageChoice& images,
                           UpdateObserver& observer, BoardCondition before) {
  if (!state.DeviceFound || !state.isOpen()) return {};

  if (std::string why = lengthProblem(state.ReportCaps, MinTransferReportLength,
                                      "a firmware record (the report ID and 40 bytes)", before);
      !why.empty())
    return refused(UpdateStatus::ReportLengthInvalid, std::move(why), before);

  UpdateResult result;
  result.board = before;
  result.image = images.pathFor(state.DeviceAttributes.ProductID, accepted);
  const ImageCheck check = checkImage(result.image);
  if (!check.ok) {
    result.status = UpdateStatus::ImageInvalid;
    result.message = check.message + nothingSent(before);
    return result;
  }
  result.total = check.records;

  ImageReader reader;
  std::string error;
  if (!reader.open(result.image, error)) {
    result.status = UpdateStatus::ImageInvalid;
    result.message = error + nothingSent(before);
    return result;
  }

  // One buffer for the whole run: bytes after the record are never written, so they stay zero.
  std::vector<std::uint8_t> report(state.ReportCaps.FeatureReportByteLength, 0);
  ImageRecord record{};
  observer.stageChanged(UpdateStage::Transferring);
  observer.transferStarted(result.total);

  for (std::size_t next = 1; next <= result.total; ++next) {
    if (observer.stopRequested()) {
      reader.close();
      closeBothHandles(state);
      result.status = UpdateStatus::Stopped;
      result.board = result.sent ? BoardCondition::PartlyWritten : before;
      result.message = "The update was stopped after " + std::to_string(result.sent) + " of " +
                       std::to_string(result.total) + " records.";
      return result;
    }
    if (!reader.read(record, error)) {
      reader.close();
      result.status = UpdateStatus::ImageReadFailed;
      result.board = result.sent ? BoardCondition::PartlyWritten : before;
      result.message = error + " " + std::to_string(result.sent) + " of " +
                       std::to_string(result.total) + " records had been sent.";
      return result;
    }
    report[0] = 0;
    std::copy(record.begin(), record.end(), report.begin() + 1);
    state.LastApiResult = state.DeviceHandle->sendFeatureReport(report);
    if (!state.LastApiResult.ok()) {
      reader.close();
      result.status = UpdateStatus::ReportFailed;
      result.board = result.sent ? BoardCondition::PartlyWritten : before;
      result.failure = state.LastApiResult;
      result.message = "Record " + std::to_string(next) + " of " + std::to_string(result.total) +
                       " was not taken by the board: " + state.LastApiResult.describe() +
                       ". The transfer stopped there; nothing was sent after it.";
      return result;
    }
    ++result.sent;
    observer.recordSent(result.sent, result.total);
    observer.pumpEvents();
  }

  reader.close();
  closeBothHandles(state);
  result.status = UpdateStatus::Done;
  result.board = BoardCondition::Complete;
  return result;
}

}  // namespace

UpdateResult LoadFirmware(HidPlatform& /*platform*/, DeviceState& state,
                          const AcceptedDevices& accepted, const ImageChoice& images,
                          UpdateObserver& observer) {
  return transferImage(state, accepted, images, observer, BoardCondition::Untouched);
}

UpdateResult UpgradeFirmware(HidPlatform& platform, DeviceState& state,
                             const AcceptedDevices& accepted, const ImageChoice& images,
                             UpdateObserver& observer, Clock& clock,
                             const UpgradeOptions& options) {
  if (!state.DeviceFound || !state.isOpen()) return {};

  if (std::string why =
          lengthProblem(state.ReportCaps, MinLoaderReportLength,
                        "the command that restarts it into its loader (the report ID and 3 bytes)",
                        BoardCondition::Untouched);
      !why.empty())
    return refused(UpdateStatus::ReportLengthInvalid, std::move(why), BoardCondition::Untouched);

  // The board is not touched unless the image it will get is fit to send.
  const std::filesystem::path firstChoice = images.pathFor(state.DeviceAttributes.ProductID, accepted);
  if (const ImageCheck check = checkImage(firstChoice); !check.ok) {
    UpdateResult r = refused(UpdateStatus::ImageInvalid,
                             check.message + nothingSent(BoardCondition::Untouched),
                             BoardCondition::Untouched);
    r.image = firstChoice;
    return r;
  }

  const std::vector<std::uint8_t> command =
      buildLoaderReport(state.ReportCaps.FeatureReportByteLength, options.loaderSignature);
  // A board that jumps into its loader at once often never completes this request, so a failure
  // here says nothing: the wait that follows tells whether it obeyed.
  state.LastApiResult = state.DeviceHandle->sendFeatureReport(command);
  closeBothHandles(state);
  observer.stageChanged(UpdateStage::LoaderCommandSent);

  const Clock::Duration closedAt = clock.now();
  for (;;) {
    observer.pause(clock, options.pollInterval);
    if (observer.stopRequested()) {
      return refused(UpdateStatus::Stopped,
                     "The update was stopped while waiting for the board to come back from its "
                     "restart; no record was sent.",
                     BoardCondition::LoaderRequested);
    }
    if (FindTheHid(platform, state, accepted, options.waitFilter)) break;
    if (clock.now() - closedAt >= options.waitTimeout) {
      std::string message = "The board did not come back within " + seconds(options.waitTimeout) +
                            " of being told to restart into its loader. No record was sent to it.";
      if (!state.unopenedCandidates.empty())
        message += " A board was seen but could not be opened: " +
                   state.unopenedCandidates.back().reason.describe() + ".";
      return refused(UpdateStatus::BoardDidNotReturn, std::move(message),
                     BoardCondition::LoaderRequested);
    }
    observer.stageChanged(UpdateStage::WaitingForBoard);
  }

  return transferImage(state, accepted, images, observer,
                       BoardCondition::LoaderRequested);
}

}  // namespace hidfw
