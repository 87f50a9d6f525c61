#pragma once

// What the main window does, whatever draws it: start-up, the two update flows as jobs of the core
// (update/UpdateJob.h) advanced one step per turn of the window's event loop, the stop question on
// close, the messages at the end of a flow, and how the process ends. A front end draws the
// controls, turns clicks, timers and close requests into calls here, and does what it is told
// through WindowView. Nothing here waits or runs an event loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/DeviceStrings.h"
#include "device/HidPlatform.h"
#include "os/AccessProbe.h"
#include "update/FirmwareImage.h"
#include "update/JobListener.h"
#include "update/RunJob.h"
#include "update/UpdateJob.h"

namespace hidfw {

enum class MessageKind { Information, Warning };

// How the window ends a flow: it shows the result in place of the buttons and stays until the
// user closes it, or (--exit-when-done) it closes by itself once the last record has gone.
enum class WindowEnding { ShowResult, CloseWhenDone };

// The help of the options both windows take for the flow, in the words of both.
namespace windowFlowHelp {
inline constexpr const char* Image =
    "Send <file> to the board instead of the image named for its product in the images' folders.";
inline constexpr const char* ExitWhenDone =
    "Close the window by itself once the last record has gone, instead of showing the result "
    "until it is closed.";
}  // namespace windowFlowHelp

// What a window does for its flow. Every call returns without waiting for the user, and none
// calls back into the flow before it returns, except closeWindow() and answerQuestionYes(),
// which the flow makes last: what the user answers or dismisses comes to the flow later, from
// the window's own event loop.
class WindowView {
 public:
  virtual ~WindowView() = default;

  // The flow's next step is due after `delay` (zero: on the next turn of the event loop); the
  // window then calls WindowFlow::runStep(). Replaces a step that was due already.
  virtual void scheduleStep(Clock::Duration delay) = 0;
  virtual void cancelStep() = 0;
  // The caption and the enabled state of "Upgrade Firmware" (Command4), and whether
  // "2. Load Firmware" (Command2) is enabled.
  virtual void setButtons(std::string_view upgradeCaption, bool upgradeEnabled,
                          bool loadEnabled) = 0;
  // The line under the strip that says what the flow does now; empty: nothing.
  virtual void setStatus(const std::string& text) = 0;
  // Shows how the flow ended in place of the buttons, with a Close button that has the focus
  // (Enter and Escape close too); "2. Load Firmware" stays usable beside it with `loadEnabled`.
  // The next setButtons() shows the buttons again.
  virtual void showResult(const std::string& text, bool loadEnabled) = 0;
  // Shows the identity of a board found after start-up in the panel, each value empty where it
  // is missing (all of them: no board).
  virtual void showIdentity(const DeviceIdentity& identity) = 0;
  // Makes the strip visible with no width, repainted at once.
  virtual void showStrip() = 0;
  // Sets the strip's width, in twips of its full width; the window repaints it at once when that
  // changes its width on the screen.
  virtual void setStripWidth(float twips) = 0;
  // Asks whether to stop the running flow; the answer goes to WindowFlow::answerStop() on a later
  // turn of the event loop, never from inside this call (a modal box is opened only once it has
  // returned). The flow is held until then.
  virtual void putStopQuestion(const std::string& text) = 0;
  // Shows a message; with `thenClose`, the window closes once it has been dismissed.
  virtual void putMessage(MessageKind kind, const std::string& text, bool thenClose) = 0;
  // Closes the window as the user's close box would, which comes back to closeRequested(): the
  // flow calls it last, when nothing runs, so that may happen before it returns.
  virtual void closeWindow() = 0;
  // Answers the open stop question "Yes" in the user's place; the answer may reach
  // WindowFlow::answerStop() before this returns.
  virtual void answerQuestionYes() = 0;
  // While an upgrade runs, from before its loader command to its end, and before the first click
  // while the flow looks for a board plugged in or unplugged (on, then off): the window calls
  // WindowFlow::devicesChanged() at each of the system's notices that HID interfaces came or
  // went, so that the wait for the board back, or the look, comes again at once. A window that
  // does not watch leaves it; the wait and the looks then keep their own cadence only.
  virtual void watchDevices(bool /*on*/) {}
  // One step of the running job; every step the flow makes goes through here.
  virtual Step advance(UpdateJob& job) { return job.step(); }
};

class WindowFlow final : private JobListener {
 public:
  // `options` sets the upgrade's polling and its bound on the wait; `access` says who may open the
  // boards, for the notice about one this user may not open (none: nothing is known). All
  // references must outlive the flow.
  WindowFlow(WindowView& view, HidPlatform& platform, ImageChoice images,
             AcceptedDevices accepted, Clock& clock, UpgradeOptions options = {},
             AccessProbe access = {});
  ~WindowFlow() override;
  // Before load(); WindowEnding::ShowResult unless told.
  void setEnding(WindowEnding ending) { m_ending = ending; }
  // Before load(): whether the window looks, until the first click, for a board plugged in when
  // none was found and for the one shown being unplugged (every LookInterval and at the
  // system's notices). On unless told; a recorded or replayed session does without, so that its
  // calls do not hang on how long the user took to click.
  void setLooking(bool on) { m_lookUntilClick = on; }
  static constexpr Clock::Duration LookInterval = std::chrono::milliseconds(500);
  WindowFlow(const WindowFlow&) = delete;
  WindowFlow& operator=(const WindowFlow&) = delete;

  struct Loaded {
    DeviceIdentity identity;            // what the identity panel shows
    std::optional<std::string> notice;  // the start-up notice, when there is one
  };
  // The Load handler's part once the window is shown and the strip's full width (in twips) has
  // been saved: discovery and what the panel shows. With no board, the buttons are disabled and
  // the status line says so.
  Loaded load(std::int16_t fullProgressWidth);

  void clickLoad();     // "2. Load Firmware"
  void clickUpgrade();  // "Upgrade Firmware"
  void runStep();
  // The system said that HID interfaces came or went: a job that waits for a board looks again
  // at once (on the next turn of the event loop), ahead of its own cadence.
  void devicesChanged();

  // The user asks to close the window. True: the shut-down has run (both handles closed) and the
  // window goes. False: a flow runs; it was asked about or told to stop, and its end closes the
  // window.
  bool closeRequested();
  void answerStop(bool stop);
  // Ends the window without asking, as "Yes" to the question would, then closes it.
  void requestEnd();
  // The session ends and no further turn of the event loop comes: a running flow stops before
  // its next report, and both handles are closed.
  void endAtOnce();

  bool running() const { return m_job != nullptr; }
  bool questionOpen() const { return m_questionOpen; }
  // When the running job waits for a time on the clock, that time.
  std::optional<Clock::Duration> wakeTime() const { return m_wakeAt; }
  const DeviceState& state() const { return m_state; }
  std::int16_t FullProgressWidth() const { return m_FullProgressWidth; }

  // How the process ends once the window has closed (app/ExitStatus.h).
  int exitStatus() const;
  // What the user must do about the board once the window has closed, or empty.
  std::string adviceOnLeaving() const;
  // What to tell the user when no board could be opened because of its permissions, or nothing.
  static std::optional<std::string> permissionProblem(const DeviceState& state,
                                                      const AccessProbe& access);

 private:
  enum class Flow { None, Load, Upgrade };
  enum class Stage { Preparing, Waiting, Transferring };
  // Who asked the running flow to stop: the user, by closing the window, or the process's owner.
  enum class StopBy { Nobody, User, Outside };

  JobRequest request();
  void takeBoard(const DeviceIdentity& identity);
  void look();
  void stopLooking();
  void sayImage();
  void startFlow(Flow flow, std::unique_ptr<UpdateJob> job);
  void schedule(const Step& step);
  void finishFlow(const UpdateResult& result);
  void closeAfter(const UpdateResult& result, StopBy stop, const std::string& advice);
  void showResultOf(const UpdateResult& result, StopBy stop, const std::string& advice);
  void setStatus(std::string text);
  void restoreButtons();
  std::string adviceAfter(const UpdateResult& result) const;
  std::optional<std::string> stopConsequence() const;
  void stopFlow(StopBy by);
  bool stopping() const { return m_stop != StopBy::Nobody; }

  JobListener* listener() { return this; }
  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;

  WindowView& m_view;
  HidPlatform& m_platform;
  ImageChoice m_images;
  AcceptedDevices m_accepted;
  Clock& m_clock;
  UpgradeOptions m_options;
  AccessProbe m_access;
  DeviceState m_state;
  std::unique_ptr<UpdateJob> m_job;  // the running flow, if any
  std::optional<Clock::Duration> m_wakeAt;
  std::int16_t m_FullProgressWidth = 0;
  Flow m_flow = Flow::None;
  Stage m_stage = Stage::Preparing;
  StopBy m_stop = StopBy::Nobody;
  // What the flows have left the board as; once it has been told to restart into its loader,
  // only a transfer can finish the job.
  BoardCondition m_board = BoardCondition::Untouched;
  bool m_questionOpen = false;  // the flow is held meanwhile
  WindowEnding m_ending = WindowEnding::ShowResult;
  bool m_lookUntilClick = true;
  bool m_looking = false;  // a look is due at the window's timer
  std::string m_status;           // what the status line says
  Clock::Duration m_flowStarted{};  // when the running flow was started
  Clock::Duration m_stageStarted{};  // when the wait or the transfer began
};

}  // namespace hidfw
