#include <algorithm>
#include <memory>

#include "device/DeviceStrings.h"
#include "update/Messages.h"
#include "update/UpdateJob.h"

namespace hidfw {

std::vector<std::uint8_t> buildLoaderReport(std::size_t length,
                                            const std::array<std::uint8_t, 3>& signature) {
  std::vector<std::uint8_t> report(std::max(length, MinLoaderReportLength), 0);
  std::copy(signature.begin(), signature.end(), report.begin() + 1);
  return report;
}

WaitTimeline::Reached WaitTimeline::reached() const {
  if (opened) return Reached::Opened;
  if (openFailed) return Reached::NotOpened;
  if (otherBoard) return Reached::OtherBoard;
  if (appeared && !appearedAccepted) return Reached::AppearedNotAccepted;
  if (left || appeared) return Reached::Left;
  return Reached::NeverLeft;
}

Clock::Duration WaitTimeline::transferTime() const {
  return firstRecord && ended ? *ended - *firstRecord : Clock::Duration::zero();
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
      m_listener(listener) {
  m_timeline.heldToPort = !m_options.waitPort.empty();
}

Step UpgradeJob::step() {
  switch (m_stage) {
    case JobStage::Checking: return check();
    case JobStage::LoaderCommand: return sendLoaderCommand();
    case JobStage::Waiting: return discoverOnce();
    case JobStage::Transferring: return transferStep();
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
  if (m_stage == JobStage::Ended) return {m_stage, m_result.sent, m_result.total};
  return {m_stage, 0, 0};
}

const UpdateResult& UpgradeJob::result() const {
  return m_transfer ? m_transfer->result() : m_result;
}

void FirstRecordGate::reset(JobListener* next, bool holding) {
  m_next = next;
  m_holding = holding;
  m_held.clear();
}

void FirstRecordGate::open() {
  m_holding = false;
  if (m_next)
    for (const Held& h : m_held) {
      if (h.stage) m_next->stageChanged(*h.stage);
      if (h.total) m_next->transferStarted(*h.total);
      if (!h.bytes.empty()) m_next->imageBytes(h.bytes.data(), h.bytes.size());
    }
  m_held.clear();
}

void FirstRecordGate::stageChanged(UpdateStage stage) {
  if (m_holding) m_held.push_back({stage, {}, {}});
  else if (m_next) m_next->stageChanged(stage);
}

void FirstRecordGate::transferStarted(std::size_t total) {
  if (m_holding) m_held.push_back({{}, total, {}});
  else if (m_next) m_next->transferStarted(total);
}

void FirstRecordGate::recordSent(std::size_t sent, std::size_t total) {
  open();
  if (m_next) m_next->recordSent(sent, total);
}

void FirstRecordGate::imageBytes(const std::uint8_t* bytes, std::size_t size) {
  if (m_holding) m_held.push_back({{}, {}, {bytes, bytes + size}});
  else if (m_next) m_next->imageBytes(bytes, size);
}

// The board is not touched unless the image it will get is fit to send.
Step UpgradeJob::check() {
  if (!m_state.deviceFound || !m_state.isOpen())
    return end(UpdateStatus::NoDevice, BoardCondition::Untouched);

  const HidCaps& caps = m_state.board.reportCaps();
  if (caps.featureReportByteLength < MinLoaderReportLength) {
    m_result.reportLength = {ReportUse::LoaderCommand, caps.featureReportByteLength,
                             MinLoaderReportLength, caps.descriptorError};
    return end(UpdateStatus::ReportLengthInvalid, BoardCondition::Untouched);
  }

  const ImageLocation where = m_images.locate(m_state.board.attributes().productId, m_accepted);
  const bool checkedAlready = m_checked.ok() && m_checked.facts().path == where.path;
  if (!checkedAlready) m_checked = ImageFile::open(where);
  m_result.image = m_checked.facts().path;
  m_result.imageFacts = m_checked.facts();
  if (!m_checked.ok()) return end(UpdateStatus::ImageInvalid, BoardCondition::Untouched);
  m_stage = JobStage::LoaderCommand;
  return Step::goOn();
}

Step UpgradeJob::sendLoaderCommand() {
  if (m_stopRequested) {
    m_state.board = {};
    return end(UpdateStatus::Stopped, BoardCondition::Untouched);
  }
  const BoardConnection& board = m_state.board;
  m_leaving = {board.interfacePath(), board.info().instance, std::nullopt};
  m_attributesBefore = board.attributes();
  m_reportLengthBefore = board.reportCaps().featureReportByteLength;
  const std::vector<std::uint8_t> command =
      buildLoaderReport(board.reportCaps().featureReportByteLength, m_options.loaderSignature);
  // A board that jumps into its loader at once often never completes this request, so a failure
  // here says nothing by itself: the wait that follows tells whether it obeyed.
  m_result.loaderReport = board.reportDevice()->sendFeatureReport(command);
  m_state.board = {};
  if (m_listener) m_listener->stageChanged(UpdateStage::LoaderCommandSent);

  m_closedAt = m_clock.now();
  m_nextDiscovery = m_closedAt + m_options.pollInterval;
  m_stage = JobStage::Waiting;
  return Step::waitUntil(m_nextDiscovery);
}

namespace {

// Passes a discovery's calls on, keeping what its listing gave.
class ListingTap final : public HidPlatform {
 public:
  explicit ListingTap(HidPlatform& inner) : m_inner(inner) {}
  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override {
    ApiResult result = m_inner.listInterfaces(out);
    if (result.ok()) listed = out;
    return result;
  }
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override {
    return m_inner.open(path, mode, out);
  }
  std::optional<std::vector<HidInterfaceInfo>> listed;

 private:
  HidPlatform& m_inner;
};

std::string key(const HidInterfaceInfo& info) { return info.path + '\n' + info.instance; }

bool contains(const std::vector<std::string>& keys, const std::string& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

bool gone(const ApiResult& r) {
  return r.error == ApiError::Disconnected || r.error == ApiError::NotFound;
}

}  // namespace

bool UpgradeJob::isOld(const HidInterfaceInfo& info) const {
  return m_leaving.is(info.path, info.instance);
}

// Behind a hub the system learns of a disconnect only when it next polls the hub, so a board
// that obeyed the command can still be listed under its old interface well after it: taking that
// interface then would send the image to a board that is going away. So nothing is taken until
// the old interface has left the listing once; one that stays listed for the settle time belongs
// to a board that never left, and is taken as it is. The looks stay at pollInterval, whatever
// notices come between them, so that a notice missed or not given costs no more than the cadence;
// the instance (or, where the system names none, the path) tells the board back from the old
// interface whenever it is looked at.
Step UpgradeJob::discoverOnce() {
  if (m_stopRequested) return end(UpdateStatus::Stopped, BoardCondition::LoaderRequested);
  const bool byNotice = m_noticed && m_clock.now() < m_nextDiscovery;
  if (m_clock.now() < m_nextDiscovery && !byNotice) return Step::waitUntil(m_nextDiscovery);
  m_noticed = false;

  const Clock::Duration waited = sinceCommand();
  const bool watching = !m_timeline.left && !m_staleFound &&
                        waited < std::min(m_options.settleTime, m_options.waitTimeout);
  const CandidateFilter filter = [this](HidDevice& device, const HidInterfaceInfo& info) {
    if (m_staleFound && isOld(info)) return false;
    if (!isTheBoardThatLeft(device, info)) return false;
    return !m_options.waitFilter || m_options.waitFilter(device, info);
  };
  ListingTap tap(m_platform);
  const bool found = FindTheHid(tap, m_state, m_accepted, filter, m_options.waitPort,
                                watching ? &m_leaving : nullptr);
  noteDiscovery(tap.listed ? &*tap.listed : nullptr, byNotice, found);
  sayOthers();
  if (found) return takeBoard();

  if (sinceCommand() >= m_options.waitTimeout) {
    m_result.waited = m_options.waitTimeout;
    if (m_timeline.openFailed) m_result.lastUnopened = m_timeline.openFailure;
    return end(UpdateStatus::BoardDidNotReturn, BoardCondition::LoaderRequested);
  }
  if (m_listener) m_listener->stageChanged(UpdateStage::WaitingForBoard);
  if (!byNotice) m_nextDiscovery = m_clock.now() + m_options.pollInterval;
  return Step::waitUntil(m_nextDiscovery);
}

// A board of the same kind in its normal mode gives the product ID, version and feature-report
// length this one had before the command: with another serial number it is another board. A
// loader shows itself by any of them, or keeps the serial number, or gives none; a loader that
// changes nothing but its serial number cannot be told from another board, and is not taken.
// Without a serial number of its own, the board that left is told by its port alone (anywhere,
// without one), unless what is found there gives one. The serial number is read only of a
// candidate that shows the board's own IDs and version, and the report length only of one that
// gives another serial number.
bool UpgradeJob::isTheBoardThatLeft(HidDevice& device, const HidInterfaceInfo& info) {
  if (!m_options.serialNumber) return true;
  if (contains(m_others, key(info))) return false;
  if (info.productId != m_attributesBefore.productId ||
      info.versionNumber != m_attributesBefore.versionNumber)
    return true;
  std::string serial;
  const ApiResult read = readDeviceString(device, DeviceString::SerialNumber, serial);
  // An interface that is going away as it is read is no board back.
  if (gone(read)) return false;
  if (!read.ok() || serial.empty() || serial == *m_options.serialNumber) return true;
  std::uint16_t length = 0;
  if (device.getFeatureReportLength(length).ok() && length != m_reportLengthBefore) return true;
  m_others.push_back(key(info));
  m_othersToSay.push_back({info, serial});
  return false;
}

// Each other board found, once, after the discovery's own stages.
void UpgradeJob::sayOthers() {
  for (auto& [info, serial] : m_othersToSay) {
    m_timeline.otherBoard = sinceCommand();
    m_timeline.otherBoardAs = std::move(info);
    m_timeline.otherBoardSerial = std::move(serial);
    reached(WaitStage::OtherBoard);
  }
  m_othersToSay.clear();
}

void UpgradeJob::noteDiscovery(const std::vector<HidInterfaceInfo>* listed, bool byNotice,
                               bool found) {
  if (listed) {
    const bool oldListed =
        std::any_of(listed->begin(), listed->end(), [&](const auto& i) { return isOld(i); });
    if (!m_knownTaken) {
      for (const HidInterfaceInfo& i : *listed) m_known.push_back(key(i));
      m_knownTaken = true;
    }
    if (!oldListed && !m_timeline.left) {
      m_timeline.left = sinceCommand();
      m_timeline.leftByNotice = byNotice;
      reached(WaitStage::Left);
    }
    for (const HidInterfaceInfo& i : *listed) {
      const std::string k = key(i);
      if (isOld(i) || contains(m_known, k) || contains(m_appeared, k)) continue;
      if (!m_options.waitPort.empty() && i.port != m_options.waitPort) continue;
      m_appeared.push_back(k);
      const bool accepted = m_accepted.matches(i.vendorId, i.productId);
      if (!m_timeline.appeared) m_timeline.appeared = sinceCommand();
      // An accepted device is the one to say, once there is one.
      if (accepted || !m_timeline.appearedAccepted) {
        m_timeline.appearedAs = i;
        m_timeline.appearedAccepted = accepted;
      }
      reached(WaitStage::Appeared);
    }
  }
  for (const UnopenedCandidate& u : m_state.unopenedCandidates) {
    if (isOld(u.info)) continue;
    m_timeline.openFailed = sinceCommand();
    m_timeline.openFailure = u.reason;
    reached(WaitStage::OpenFailed);
  }
  if (found) {
    m_timeline.opened = sinceCommand();
    reached(WaitStage::Opened);
  }
}

void UpgradeJob::reached(WaitStage stage) {
  if (m_listener) m_listener->waitStageReached(stage, m_timeline);
}

Step UpgradeJob::takeBoard() {
  const BoardConnection& board = m_state.board;
  const HidAttributes& now = board.attributes();
  const bool oldInterface = m_leaving.is(board.interfacePath(), board.info().instance);
  m_sameBoardAgain = !m_timeline.left && m_result.loaderReport && !m_result.loaderReport->ok() &&
                     oldInterface && now.vendorId == m_attributesBefore.vendorId &&
                     now.productId == m_attributesBefore.productId &&
                     now.versionNumber == m_attributesBefore.versionNumber;
  // Taken as the board that never left: it may be a listing the system has not dropped yet.
  m_gate.reset(m_listener, oldInterface && !m_timeline.left);
  m_transfer.emplace(m_state, m_accepted, m_images, &m_gate, BoardCondition::LoaderRequested);
  // A copy shares the bytes: a transfer begun again after a stale listing sends them too.
  if (m_checked.ok()) m_transfer->useCheckedImage(m_checked);
  m_result.timeline = m_timeline;
  m_transfer->carryOver(m_result);
  m_stage = JobStage::Transferring;
  return Step::goOn();
}

Step UpgradeJob::transferStep() {
  const Step step = m_transfer->step();
  const UpdateResult& done = m_transfer->result();
  if (done.sent > 0 && !m_timeline.firstRecord) {
    m_timeline.firstRecord = sinceCommand();
    reached(WaitStage::FirstRecord);
  }
  if (step.next != Step::Next::Ended) return step;

  const bool staleListing = !m_timeline.left && !m_stopRequested &&
                            done.status == UpdateStatus::ReportFailed && done.sent == 0 &&
                            gone(done.failure) && sinceCommand() < m_options.waitTimeout;
  if (staleListing) {
    m_gate.drop();
    m_transfer.reset();
    m_state.board = {};
    m_state.deviceFound = false;
    m_staleFound = true;
    m_timeline.opened.reset();
    m_stage = JobStage::Waiting;
    m_noticed = true;  // look again at once, without it
    return Step::goOn();
  }
  m_gate.open();
  m_timeline.ended = sinceCommand();
  m_result = done;
  m_result.timeline = m_timeline;
  // Only a board that took records on the very interface shows that it never restarted.
  m_result.foundAgainWithoutRestart = m_sameBoardAgain && done.sent > 0;
  m_result.message = updateMessage(m_result);
  m_transfer.reset();
  m_stage = JobStage::Ended;
  return Step::ended();
}

Step UpgradeJob::end(UpdateStatus status, BoardCondition board) {
  m_checked = {};
  m_result.timeline = m_timeline;
  m_result.status = status;
  m_result.board = board;
  m_result.message = updateMessage(m_result);
  m_stage = JobStage::Ended;
  return Step::ended();
}

}  // namespace hidfw
