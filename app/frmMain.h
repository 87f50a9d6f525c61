#pragma once

// The program's only window: the identity panel, the progress strip and the two update buttons.
// The window owns the device state for its whole life; closing it ends the program.
//
// The flows and their words are the toolkit-free WindowFlow (app/common/WindowFlow.h), which the
// Windows window shares; this class draws the layout of app/common/WindowLayout.h with Qt and
// turns the flow's requests into widgets, timers and message boxes. An update advances one step
// per turn of the event loop: a zero-time timer while the job goes on at once (one report per
// turn), a single-shot timer until the job's wake time while it waits for the board. Nothing here
// waits or runs an event loop of its own; every answer (the stop question, a message) is a slot.

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ExitStatus.h"
#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"
#include "update/FirmwareImage.h"
#include "app/common/DeviceNoticeThread.h"
#include "app/common/WindowFlow.h"
#include "app/common/WindowLayout.h"
#include "update/UpdateJob.h"

class QCloseEvent;
class QKeyEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

namespace hidfw {

class frmMain : public QWidget, private WindowView {
  Q_OBJECT

 public:
  // Positions and sizes of the layout are in twips; 15 of them make a pixel.
  static constexpr int TwipsPerPixel = layout::TwipsPerPixelAt96;

  // Where the installed window looks for its images: the default folders of the core, in their
  // order (the program's folder, the user's, the administrator's).
  static ImageChoice installedImages();

  // `options` sets the upgrade's polling and its bound on the wait; `access` says who may open the
  // boards (WindowFlow).
  frmMain(HidPlatform& platform, ImageChoice images, AcceptedDevices accepted, Clock& clock,
          UpgradeOptions options = {}, AccessProbe access = {}, QWidget* parent = nullptr);
  ~frmMain() override;

  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // How a flow ends the window (WindowFlow), before Load().
  void setEnding(WindowEnding ending) { m_flow.setEnding(ending); }
  // Over a simulated board: the title says so (message boxes take the window's title).
  void setSimulated(bool simulated);
  // Whether it looks for a board plugged in or unplugged before a click (WindowFlow).
  void setLooking(bool on) { m_flow.setLooking(on); }

  // The start-up sequence; runs once, later calls do nothing. Shows the window, saves the strip's
  // full width and hides the strip, looks for a board and shows its identity.
  void Load();

  // The strip's full width in twips, saved by Load().
  std::int16_t FullProgressWidth() const { return m_flow.FullProgressWidth(); }
  const DeviceState& state() const { return m_flow.state(); }
  bool flowRunning() const { return m_flow.running(); }
  // When the running job waits for a time on the window's clock, that time: the next step is due
  // then (a test with a manual clock moves it on to there).
  std::optional<Clock::Duration> wakeTime() const { return m_flow.wakeTime(); }

  // How the process ends once the window has closed: WindowExit::BoardUnfinished when the board
  // was left partly written or in its loader, WindowExit::Ok otherwise.
  int exitStatus() const { return m_flow.exitStatus(); }
  // What the user must do about the board once the window has closed, or empty.
  QString adviceOnLeaving() const;

  // Ends the window without asking, as a signal to the process asks: a flow that is running stops
  // before its next report, as if the user had answered "Yes", and the window then closes.
  void requestEnd();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window while it shows a result.
  void keyPressEvent(QKeyEvent* event) override;

  // Message boxes go through these two, so that they can be replaced where no one can answer.
  // Neither waits for the box to be dismissed. showMessage(): `onDismissed`, when given, runs once
  // it has been.
  virtual void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                           std::function<void()> onDismissed);
  // Asks whether to stop the running flow: opens a window-modal box whose answer comes to
  // answerStop(). The flow is held while the box is open. A replacement answers at once.
  virtual void askToStop(const QString& title, const QString& text);
  void answerStop(bool stop) { m_flow.answerStop(stop); }
  // One step of the running job; every step the window makes goes through here.
  Step advance(UpdateJob& job) override { return job.step(); }
  // The system's notices that HID interfaces came or went, while an upgrade runs: taken on a thread
  // of their own and passed to devicesChanged() on the window's thread.
  void watchDevices(bool on) override;
  void devicesChanged() { m_flow.devicesChanged(); }

 private:
  void createControls();
  void createPanel();
  void createTrackAndStrip();
  void createButtons();
  void createStatusAndResult();
  // Sizes the window to what it shows above the status band, which lies under it.
  void fitHeight(int contentBottom);
  void Command2_Click() { m_flow.clickLoad(); }
  void Command4_Click() { m_flow.clickUpgrade(); }
  void ShowDeviceInfo(const DeviceIdentity& identity);

  // What the flow asks of the window.
  void scheduleStep(Clock::Duration delay) override;
  void cancelStep() override;
  void setButtons(std::string_view upgradeCaption, bool upgradeEnabled, bool loadEnabled) override;
  void setStatus(const std::string& text) override;
  void showResult(const std::string& text, bool loadEnabled) override;
  void showIdentity(const DeviceIdentity& identity) override;
  void showStrip() override;
  void setStripWidth(float twips) override;
  void putStopQuestion(const std::string& text) override;
  void putMessage(MessageKind kind, const std::string& text, bool thenClose) override;
  void closeWindow() override { close(); }
  void answerQuestionYes() override;

  HidPlatform& m_platform;
  WindowFlow m_flow;
  std::unique_ptr<DeviceNoticeThread> m_notices;  // while an upgrade runs, where the system has them
  QTimer* m_stepTimer = nullptr;  // when the job's next step is due
  bool m_loaded = false;
  // The stop question while it is open.
  QPointer<QMessageBox> m_question;

  QGroupBox* m_Frame1 = nullptr;
  QLabel* m_lblManuf = nullptr;
  QLabel* m_lblProduct = nullptr;
  QLabel* m_lblVersion = nullptr;
  QLabel* m_lblSerialNumber = nullptr;
  QFrame* m_Picture1 = nullptr;
  QFrame* m_Pic = nullptr;
  QPushButton* m_Command4 = nullptr;
  QPushButton* m_Command2 = nullptr;
  QLabel* m_status = nullptr;       // the status line
  int m_contentBottom = 0;          // of what the window shows above it, in pixels
  QLabel* m_resultText = nullptr;   // the result, in place of the buttons
  QPushButton* m_close = nullptr;   // under the result
};

}  // namespace hidfw
