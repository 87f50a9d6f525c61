/*
 * Sends a firmware image to an open board as a small state machine. The first step checks the
 * board, its report length and the image; each later step sends one record, and a last one closes
 * the board. Every outcome passes through end(), which completes the result and makes further
 * steps return Ended. The device state is the caller's, so closing the board here closes it there
 * too.
 */
#include <algorithm>

#include "update/Messages.h"
#include "update/UpdateJob.h"

namespace hidfw {

TransferJob::TransferJob(DeviceState& state, const AcceptedDevices& accepted, ImageChoice images,
                         JobListener* listener, BoardCondition before)
    : m_state(state),
      m_accepted(accepted),
      m_images(std::move(images)),
      m_listener(listener),
      m_before(before) {
  m_result.board = before;
}

void TransferJob::carryOver(const UpdateResult& upgrade) {
  m_result.loaderReport = upgrade.loaderReport;
  m_result.foundAgainWithoutRestart = upgrade.foundAgainWithoutRestart;
  m_result.timeline = upgrade.timeline;
}

Step TransferJob::step() {
  switch (m_stage) {
    case JobStage::Checking: return check();
    case JobStage::Transferring: return sendOne();
    case JobStage::Finishing: return finish();
    case JobStage::LoaderCommand:
    case JobStage::Waiting:
    case JobStage::Ended: break;
  }
  // Reached once the job has ended; the two upgrade stages are never set by this class.
  return Step::ended();
}

Step TransferJob::check() {
  if (!m_state.deviceFound || !m_state.isOpen()) return end(UpdateStatus::NoDevice, m_before);

  const HidCaps& caps = m_state.board.reportCaps();
  if (caps.featureReportByteLength < MinTransferReportLength) {
    m_result.reportLength = {ReportUse::Record, caps.featureReportByteLength,
                             MinTransferReportLength, caps.descriptorError};
    return end(UpdateStatus::ReportLengthInvalid, m_before);
  }

  const ImageLocation where =
      m_images.locate(m_state.board.attributes().productId, m_accepted);
  // The bytes checked before (by the upgrade, or by a front end for its pin) when the board needs
  // that very file; else the file the board needs, read and checked now. Either way the records
  // sent are those bytes, whatever the file holds by then.
  const bool checkedAlready = m_image.ok() && m_image.facts().path == where.path;
  // A failed open is not returned at once: the path and facts are stored first, so that the result
  // can say which file was refused and why.
  if (!checkedAlready) m_image = ImageFile::open(where);
  m_result.image = where.path;
  m_result.imageFacts = m_image.facts();
  if (!m_image.ok()) return end(UpdateStatus::ImageInvalid, m_before);

  m_result.total = m_image.records();
  // Sized to the board's own report length, which the check above made at least 41 bytes, so a
  // whole record fits after the ID.
  m_report.assign(caps.featureReportByteLength, 0);
  m_stage = JobStage::Transferring;
  if (m_listener) {
    m_listener->imageBytes(m_image.bytes().data(), m_image.bytes().size());
    m_listener->stageChanged(UpdateStage::Transferring);
    m_listener->transferStarted(m_result.total);
  }
  return Step::goOn();
}

Step TransferJob::sendOne() {
  if (m_stopRequested) {
    // Assigning an empty board closes it, before the result is reported as Stopped.
    m_state.board = {};
    return end(UpdateStatus::Stopped, soFar());
  }
  // Records lie back to back, so the count already sent gives the offset: after 2 records the next
  // starts at byte 80.
  const auto record =
      m_image.bytes().begin() + static_cast<std::ptrdiff_t>(m_result.sent * ImageRecordSize);
  m_report[0] = 0;
  std::copy_n(record, ImageRecordSize, m_report.begin() + 1);
  ApiResult sent = m_state.board.reportDevice()->sendFeatureReport(m_report);
  if (!sent.ok()) {
    // The count is not raised here, so `sent` covers only records the board took.
    m_result.failure = std::move(sent);
    return end(UpdateStatus::ReportFailed, soFar());
  }
  ++m_result.sent;
  if (m_listener) m_listener->recordSent(m_result.sent, m_result.total);
  // The finishing step does not look at the stop request, so a stop after the last record still
  // ends as Done.
  if (m_result.sent == m_result.total) m_stage = JobStage::Finishing;
  return Step::goOn();
}

Step TransferJob::finish() {
  m_state.board = {};
  return end(UpdateStatus::Done, BoardCondition::Complete);
}

Step TransferJob::end(UpdateStatus status, BoardCondition board) {
  m_image = {};  // the bytes are let go of once the job is over
  m_result.status = status;
  m_result.board = board;
  // Made last, since the text is drawn from the status and board condition set just above.
  m_result.message = updateMessage(m_result);
  m_stage = JobStage::Ended;
  return Step::ended();
}

BoardCondition TransferJob::soFar() const {
  // With no record sent, the board is still as it was handed over, which after an upgrade's loader
  // command need not be untouched.
  return m_result.sent ? BoardCondition::PartlyWritten : m_before;
}

}  // namespace hidfw
