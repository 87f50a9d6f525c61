#include "app/common/WindowFlow.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/ExitStatus.h"
#include "app/common/WindowLayout.h"
#include "device/Discovery.h"
#include "update/TraceHeader.h"
#include "update/Messages.h"
#include "update/RunJob.h"

namespace hidfw {
namespace {

// "2. Load Firmware", as the sentences name the button.
std::string loadAction() { return '"' + std::string(layout::control("Command2").caption) + '"'; }

}  // namespace

WindowFlow::WindowFlow(WindowView& view, HidPlatform& platform, ImageChoice images,
                       AcceptedDevices accepted, Clock& clock, UpgradeOptions options,
                       AccessProbe access)
    : m_view(view),
      m_platform(platform),
      m_images(std::move(images)),
      m_accepted(accepted),
      m_clock(clock),
      m_options(std::move(options)),
      m_access(std::move(access)) {}

WindowFlow::~WindowFlow() = default;

WindowFlow::Loaded WindowFlow::load(std::int16_t fullProgressWidth) {
  m_FullProgressWidth = fullProgressWidth;
  m_state.deviceFound = FindTheHid(m_platform, m_state, m_accepted);
  Loaded loaded;
  if (m_state.deviceFound) {
    loaded.identity = readDeviceIdentity(m_state);
    takeBoard(loaded.identity);
  } else {
    loaded.notice = permissionProblem(m_state, m_access);
    m_view.setButtons(layout::control("Command4").caption, false, false);
    setStatus(noBoardStatusText());
  }
  if (m_lookUntilClick) {
    m_looking = true;
    m_view.watchDevices(true);
    m_view.scheduleStep(m_clock.timerDelay(LookInterval));
  }
  return loaded;
}

// What tells the board back from another one during an upgrade's wait; the panel's texts begin
// with a space.
void WindowFlow::takeBoard(const DeviceIdentity& identity) {
  const std::optional<std::string>& serial = identity.serialNumber;
  m_options.serialNumber = serial ? std::optional(serial->substr(1)) : std::nullopt;
  sayImage();
}

// The image a click would send to the board taken, on the status line, read and checked as the
// job will; the job reads it again when it sends it.
void WindowFlow::sayImage() {
  const ImageFile image =
      ImageFile::open(m_images.locate(m_state.board.attributes().productId, m_accepted));
  setStatus(imageLineText(image.facts(), image.ok() ? trace::sha256Digest()(image.bytes())
                                                    : std::string()));
}

// Before the first click: a board plugged in is taken when there was none, and the one shown is
// let go once it is no longer listed.
void WindowFlow::look() {
  if (!m_state.isOpen()) {
    m_state.deviceFound = FindTheHid(m_platform, m_state, m_accepted);
    if (m_state.deviceFound) {
      const DeviceIdentity identity = readDeviceIdentity(m_state);
      m_view.showIdentity(identity);
      setStatus({});
      takeBoard(identity);
      restoreButtons();
    }
  } else {
    std::vector<HidInterfaceInfo> listed;
    const bool gone =
        m_platform.listInterfaces(listed).ok() &&
        std::none_of(listed.begin(), listed.end(), [&](const HidInterfaceInfo& i) {
          return i.path == m_state.interfacePath;
        });
    if (gone) {
      m_state.board = {};
      m_state.deviceFound = false;
      m_options.serialNumber.reset();
      m_view.showIdentity({});
      m_view.setButtons(layout::control("Command4").caption, false, false);
      setStatus(unpluggedStatusText());
    }
  }
  m_view.scheduleStep(m_clock.timerDelay(LookInterval));
}

void WindowFlow::stopLooking() {
  if (!m_looking) return;
  m_looking = false;
  m_view.watchDevices(false);
  m_view.cancelStep();
}

std::optional<std::string> WindowFlow::permissionProblem(const DeviceState& state,
                                                          const AccessProbe& access) {
  if (state.deviceFound) return std::nullopt;
  for (const UnopenedCandidate& candidate : state.unopenedCandidates) {
    if (candidate.reason.error != ApiError::PermissionDenied) continue;
    return mayNotOpenText(candidate.info.path, candidate.reason,
                          access ? access() : AccessFacts{});
  }
  return std::nullopt;
}

void WindowFlow::clickLoad() {
  if (running() || !m_state.deviceFound || !m_state.isOpen()) return;
  startFlow(Flow::Load, LoadFirmware(request()));
}

void WindowFlow::clickUpgrade() {
  if (running() || !m_state.deviceFound || !m_state.isOpen()) return;
  startFlow(Flow::Upgrade, UpgradeFirmware(request()));
}

JobRequest WindowFlow::request() {
  return {m_platform, m_state, m_accepted, m_images, m_clock, m_options, listener()};
}

// The click returns at once; the job's first step is the window's next turn.
void WindowFlow::startFlow(Flow flow, std::unique_ptr<UpdateJob> job) {
  stopLooking();
  m_flow = flow;
  m_stage = Stage::Preparing;
  m_stop = StopBy::Nobody;
  m_flowStarted = m_clock.now();
  m_job = std::move(job);
  // Watching from before the loader command, so that the board's leaving is not missed.
  if (flow == Flow::Upgrade) m_view.watchDevices(true);
  m_view.setButtons(flow == Flow::Upgrade ? layout::UpgradeRunningCaption
                                          : layout::control("Command4").caption,
                    false, false);
  schedule(Step::goOn());
}

void WindowFlow::schedule(const Step& step) {
  if (step.next == Step::Next::WaitUntil) {
    m_wakeAt = step.at;
    m_view.scheduleStep(
        m_clock.timerDelay(std::max(step.at - m_clock.now(), Clock::Duration::zero())));
  } else {
    m_wakeAt.reset();
    m_view.scheduleStep(Clock::Duration::zero());
  }
}

void WindowFlow::runStep() {
  if (!m_job && m_looking) {
    look();
    return;
  }
  // Held while the stop question is open; answerStop() goes on.
  if (!m_job || m_questionOpen) return;
  const Step step = m_view.advance(*m_job);
  if (step.next != Step::Next::Ended) {
    if (m_stage == Stage::Waiting) setStatus(waitingStatusText(m_clock.now() - m_stageStarted));
    schedule(step);
    return;
  }
  m_wakeAt.reset();
  const std::unique_ptr<UpdateJob> job = std::move(m_job);
  finishFlow(job->result());
}

void WindowFlow::devicesChanged() {
  if (!m_job && m_looking) {
    m_view.scheduleStep(Clock::Duration::zero());
    return;
  }
  if (!m_job) return;
  m_job->devicesChanged();
  // Held while the stop question is open; answerStop() goes on.
  if (m_wakeAt && !m_questionOpen) schedule(Step::goOn());
}

void WindowFlow::stageChanged(UpdateStage stage) {
  m_stage = stage == UpdateStage::Transferring ? Stage::Transferring : Stage::Waiting;
  if (stage == UpdateStage::LoaderCommandSent) {
    m_stageStarted = m_clock.now();
    setStatus(restartingStatusText());
  } else if (stage == UpdateStage::WaitingForBoard) {
    setStatus(waitingStatusText(m_clock.now() - m_stageStarted));
  }
}

void WindowFlow::transferStarted(std::size_t totalRecords) {
  m_stageStarted = m_clock.now();
  setStatus(sendingStatusText(0, totalRecords, std::nullopt));
  m_view.showStrip();
}

void WindowFlow::setStatus(std::string text) {
  if (text == m_status) return;
  m_status = std::move(text);
  m_view.setStatus(m_status);
}

void WindowFlow::recordSent(std::size_t sent, std::size_t total) {
  if (total == 0) return;
  // The time left, at the pace of the records sent so far.
  std::optional<Clock::Duration> left;
  if (sent > 0) {
    const Clock::Duration elapsed = m_clock.now() - m_stageStarted;
    left = elapsed * static_cast<Clock::Duration::rep>(total - sent) /
           static_cast<Clock::Duration::rep>(sent);
  }
  setStatus(sendingStatusText(sent, total, left));
  // The product first, exactly, then a fractional quotient: the strip is full after the last one.
  const std::int64_t product = std::int64_t{m_FullProgressWidth} * static_cast<std::int64_t>(sent);
  m_view.setStripWidth(
      static_cast<float>(static_cast<double>(product) / static_cast<double>(total)));
}

void WindowFlow::finishFlow(const UpdateResult& result) {
  if (m_flow == Flow::Upgrade) m_view.watchDevices(false);
  const std::string advice = adviceAfter(result);
  const StopBy stop = m_stop;
  m_flow = Flow::None;
  m_stage = Stage::Preparing;
  m_stop = StopBy::Nobody;
  // A flow that sent nothing leaves the board as an earlier one left it.
  if (result.board != BoardCondition::Untouched) m_board = result.board;

  // The job has ended: closing now runs the shut-down.
  if (m_ending == WindowEnding::CloseWhenDone)
    closeAfter(result, stop, advice);
  else
    showResultOf(result, stop, advice);
}

// The window's ending with --exit-when-done: it closes by itself once the job is done or
// stopped, after a message where there is something to say.
void WindowFlow::closeAfter(const UpdateResult& result, StopBy stop, const std::string& advice) {
  const std::string& message = result.message;
  if (stop == StopBy::User && result.board == BoardCondition::LoaderRequested) {
    // Stopped during the wait: nothing in the window shows where the board was left.
    m_view.putMessage(MessageKind::Information, message + "\n\n" + adviceOnLeaving(), true);
    return;
  }
  if (result.status == UpdateStatus::Done && !message.empty()) {
    // Done, with something the user should know (a board that never restarted, say).
    m_view.putMessage(MessageKind::Information, message, true);
    return;
  }
  if (result.status == UpdateStatus::Done || result.status == UpdateStatus::Stopped ||
      stop != StopBy::Nobody) {
    m_view.closeWindow();
    return;
  }
  restoreButtons();
  if (result.status == UpdateStatus::NoDevice) return;
  m_view.putMessage(MessageKind::Warning, message + "\n\n" + advice, false);
}

// The window stays and shows how the flow ended, except where nobody is there to read it (a stop
// from outside) or the user closed it before anything was sent.
void WindowFlow::showResultOf(const UpdateResult& result, StopBy stop, const std::string& advice) {
  if (stop == StopBy::Outside ||
      (stop == StopBy::User && result.board == BoardCondition::Untouched)) {
    m_view.closeWindow();
    return;
  }
  if (result.status == UpdateStatus::NoDevice) {
    restoreButtons();
    return;
  }
  setStatus({});
  const std::string& message = result.message;
  const std::string lead = message.empty() ? std::string() : message + "\n\n";
  if (result.status == UpdateStatus::Done) {
    const std::string serial = m_options.serialNumber.value_or(std::string());
    m_view.showResult(lead + doneResultText(serial, result, m_clock.now() - m_flowStarted), false);
    return;
  }
  if (stop == StopBy::User) {
    m_view.showResult(lead + adviceOnLeaving(), false);
    return;
  }
  m_view.showResult(lead + advice, true);
}

void WindowFlow::restoreButtons() {
  m_view.setButtons(layout::control("Command4").caption, m_board == BoardCondition::Untouched,
                    true);
}

int WindowFlow::exitStatus() const {
  return m_board == BoardCondition::LoaderRequested || m_board == BoardCondition::PartlyWritten
             ? WindowExit::BoardUnfinished
             : WindowExit::Ok;
}

std::string WindowFlow::adviceOnLeaving() const { return windowLeavingText(m_board, loadAction()); }

// What to do next, after the core's message (which has said what happened and, for a board in
// its loader, that it waits there).
std::string WindowFlow::adviceAfter(const UpdateResult& result) const {
  return windowAdviceText(result, m_flow == Flow::Upgrade, loadAction());
}

bool WindowFlow::closeRequested() {
  if (!running()) {
    stopLooking();
    // The shut-down: lets go of the board, which closes what is still open, the report device
    // first.
    m_state.board = {};
    return true;
  }
  // The job must end first. Say what stopping would leave, and let the end of the flow close the
  // window.
  if (stopping() || m_questionOpen) return false;
  if (const std::optional<std::string> consequence = stopConsequence()) {
    // The flow is held while the question is open: the answer is about the board as the question
    // describes it, and "Yes" stops before the very next report. A board in its loader waits for
    // that report as long as it takes.
    m_questionOpen = true;
    m_view.cancelStep();
    m_view.putStopQuestion(*consequence);
    return false;
  }
  stopFlow(StopBy::User);
  return false;
}

void WindowFlow::answerStop(bool stop) {
  if (!m_questionOpen) return;
  m_questionOpen = false;
  // A stop asked for from outside while the question was open has already been made.
  if (stop && !stopping()) stopFlow(StopBy::User);
  if (m_job) schedule(Step::goOn());
}

std::optional<std::string> WindowFlow::stopConsequence() const {
  switch (m_stage) {
    case Stage::Transferring:
      return stopQuestionText(BoardCondition::PartlyWritten, loadAction());
    case Stage::Waiting:
      return stopQuestionText(BoardCondition::LoaderRequested, loadAction());
    case Stage::Preparing:
      break;  // nothing has been sent yet
  }
  return std::nullopt;
}

// The job ends at its next step, before any further report or discovery; a wait is cut short.
void WindowFlow::stopFlow(StopBy by) {
  m_stop = by;
  if (!m_job) return;
  m_job->stop();
  if (!m_questionOpen) schedule(Step::goOn());
}

void WindowFlow::requestEnd() {
  if (!running()) {
    m_view.closeWindow();
    return;
  }
  stopFlow(StopBy::Outside);
  if (m_questionOpen) m_view.answerQuestionYes();
}

void WindowFlow::endAtOnce() {
  stopLooking();
  if (m_job) {
    m_job->stop();
    // A stopped job ends at its next step; one that had sent every record finishes.
    while (!m_job->ended()) m_view.advance(*m_job);
    const UpdateResult& result = m_job->result();
    if (result.board != BoardCondition::Untouched) m_board = result.board;
    m_job.reset();
    if (m_flow == Flow::Upgrade) m_view.watchDevices(false);
  }
  m_view.cancelStep();
  m_state.board = {};
}

}  // namespace hidfw
