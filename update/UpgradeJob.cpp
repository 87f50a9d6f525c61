#include <algorithm>

#include "update/Messages.h"
#include "update/UpdateJob.h"

namespace hidfw {

std::vector<std::uint8_t> buildLoaderReport(std::size_t length,
                                            const std::array<std::uint8_t, 3>& signature) {
  std::vector<std::uint8_t> report(std::max(length, MinLoaderReportLength), 0);
  std::copy(signature.begin(), signature.end(), report.begin() + 1);
  return report;
}

UpgradeJob::UpgradeJob(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                       ImageChoice images, Clock& clock, UpgradeOptions options,
                       JobListener* listener)
    : m_platform(platform),
      m_state(state),
      m_accepted(accepted),
      m_images(std::move(images)),
      m_clock(clock),
      m_options(std::move(options)),
      m_listener(listener) {}

Step UpgradeJob::step() {
  switch (m_stage) {
    case JobStage::Checking: return check();
    case JobStage::LoaderCommand: return sendLoaderCommand();
    case JobStage::Waiting: return discoverOnce();
    case JobStage::Transferring: return m_transfer->step();
    case JobStage::Finishing:
    case JobStage::Ended: break;
  }
  return Step::ended();
}

void UpgradeJob::stop() {
  m_stopRequested = true;
  if (m_transfer) m_transfer->stop();
}

JobProgress UpgradeJob::progress() const {
  if (m_transfer) return m_transfer->progress();
  return {m_stage, 0, 0};
}

const UpdateResult& UpgradeJob::result() const {
  return m_transfer ? m_transfer->result() : m_result;
}

// The board is not touched unless the image it will get is fit to send.
Step UpgradeJob::check() {
  if (!m_state.DeviceFound || !m_state.isOpen())
    return end(UpdateStatus::NoDevice, BoardCondition::Untouched);

  const HidCaps& caps = m_state.ReportCaps;
  if (caps.FeatureReportByteLength < MinLoaderReportLength) {
    m_result.reportLength = {ReportUse::LoaderCommand, caps.FeatureReportByteLength,
                             MinLoaderReportLength, caps.descriptorError};
    return end(UpdateStatus::ReportLengthInvalid, BoardCondition::Untouched);
  }

  m_checked = ImageFile::open(m_images.locate(m_state.DeviceAttributes.ProductID, m_accepted));
  m_result.image = m_checked.facts().path;
  m_result.imageFacts = m_checked.facts();
  if (!m_checked.ok()) return end(UpdateStatus::ImageInvalid, BoardCondition::Untouched);
  m_stage = JobStage::LoaderCommand;
  return Step::goOn();
}

Step UpgradeJob::sendLoaderCommand() {
  if (m_stopRequested) {
    closeBothHandles(m_state);
    return end(UpdateStatus::Stopped, BoardCondition::Untouched);
  }
  m_leaving = {m_state.InterfacePath, m_state.InterfaceInstance, std::nullopt};
  m_attributesBefore = m_state.DeviceAttributes;
  const std::vector<std::uint8_t> command =
      buildLoaderReport(m_state.ReportCaps.FeatureReportByteLength, m_options.loaderSignature);
  // A board that jumps into its loader at once often never completes this request, so a failure
  // here says nothing by itself: the wait that follows tells whether it obeyed.
  m_state.LastApiResult = m_state.DeviceHandle->sendFeatureReport(command);
  m_result.loaderReport = m_state.LastApiResult;
  closeBothHandles(m_state);
  if (m_listener) m_listener->stageChanged(UpdateStage::LoaderCommandSent);

  m_closedAt = m_clock.now();
  m_nextDiscovery = m_closedAt + m_options.pollInterval;
  m_stage = JobStage::Waiting;
  return Step::waitUntil(m_nextDiscovery);
}

// Behind a hub the system learns of a disconnect only when it next polls the hub, so a board
// that obeyed the command can still be listed under its old interface well after it: taking that
// interface then would send the image to a board that is going away. So nothing is taken until
// the old interface has left the listing once; one that stays listed for the settle time belongs
// to a board that never left, and is taken as it is. The cadence stays at pollInterval: looking
// more often would not end a stale listing any sooner, and the instance (or, where the system
// names none, the path) tells the board back from the old interface whenever it is looked at.
Step UpgradeJob::discoverOnce() {
  if (m_stopRequested) return end(UpdateStatus::Stopped, BoardCondition::LoaderRequested);
  if (m_clock.now() < m_nextDiscovery) return Step::waitUntil(m_nextDiscovery);

  const Clock::Duration waited = m_clock.now() - m_closedAt;
  const bool watching = !m_left && waited < std::min(m_options.settleTime, m_options.waitTimeout);
  const bool found = FindTheHid(m_platform, m_state, m_accepted, m_options.waitFilter,
                                m_options.waitPort, watching ? &m_leaving : nullptr);
  if (watching && m_leaving.listed == false) m_left = true;
  if (found) return takeBoard();

  if (m_clock.now() - m_closedAt >= m_options.waitTimeout) {
    m_result.waited = m_options.waitTimeout;
    if (!m_state.unopenedCandidates.empty())
      m_result.lastUnopened = m_state.unopenedCandidates.back().reason;
    return end(UpdateStatus::BoardDidNotReturn, BoardCondition::LoaderRequested);
  }
  if (m_listener) m_listener->stageChanged(UpdateStage::WaitingForBoard);
  m_nextDiscovery = m_clock.now() + m_options.pollInterval;
  return Step::waitUntil(m_nextDiscovery);
}

Step UpgradeJob::takeBoard() {
  const HidAttributes& now = m_state.DeviceAttributes;
  m_result.foundAgainWithoutRestart =
      !m_left && m_result.loaderReport && !m_result.loaderReport->ok() &&
      m_leaving.is(m_state.InterfacePath, m_state.InterfaceInstance) &&
      now.VendorID == m_attributesBefore.VendorID &&
      now.ProductID == m_attributesBefore.ProductID &&
      now.VersionNumber == m_attributesBefore.VersionNumber;
  m_transfer.emplace(m_state, m_accepted, m_images, m_listener, BoardCondition::LoaderRequested);
  m_transfer->useCheckedImage(std::move(m_checked));
  m_transfer->carryOver(m_result);
  m_stage = JobStage::Transferring;
  return Step::goOn();
}

Step UpgradeJob::end(UpdateStatus status, BoardCondition board) {
  m_checked.close();
  m_result.status = status;
  m_result.board = board;
  m_result.message = updateMessage(m_result);
  m_stage = JobStage::Ended;
  return Step::ended();
}

}  // namespace hidfw
