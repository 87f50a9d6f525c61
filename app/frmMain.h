#pragma once

// The program's only window: the identity panel, the progress strip and the two update buttons.
// The window owns the device state for its whole life; closing it ends the program.
//
// An update runs as a job of the core (update/UpdateJob.h) that the window advances one step per
// turn of its own event loop: a zero-time timer while the job goes on at once (one report per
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
#include "update/JobListener.h"
#include "update/UpdateJob.h"

class QCloseEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTimer;

namespace hidfw {

class frmMain : public QWidget, private JobListener {
  Q_OBJECT

 public:
  // Positions and sizes of the layout are in twips; 15 of them make a pixel.
  static constexpr int TwipsPerPixel = 15;

  // Where the installed window looks for its images: the default folders of the core, in their
  // order (the program's folder, the user's, the administrator's).
  static ImageChoice installedImages();

  // `options` sets the upgrade's polling and its bound on the wait.
  frmMain(HidPlatform& platform, ImageChoice images, AcceptedDevices accepted, Clock& clock,
          UpgradeOptions options = {}, QWidget* parent = nullptr);
  ~frmMain() override;

  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // The start-up sequence; runs once, later calls do nothing. Shows the window, saves the strip's
  // full width and hides the strip, looks for a board and shows its identity.
  void Load();

  // The strip's full width in twips, saved by Load().
  std::int16_t FullProgressWidth() const { return m_FullProgressWidth; }
  const DeviceState& state() const { return m_state; }
  bool flowRunning() const { return m_job != nullptr; }
  // When the running job waits for a time on the window's clock, that time: the next step is due
  // then (a test with a manual clock moves it on to there).
  std::optional<Clock::Duration> wakeTime() const { return m_wakeAt; }

  // How the process ends once the window has closed: WindowExit::BoardUnfinished when the board
  // was left partly written or in its loader, WindowExit::Ok otherwise.
  int exitStatus() const;
  // What the user must do about the board once the window has closed, or empty.
  QString adviceOnLeaving() const;

  // What to tell the user when no board could be opened because of its permissions, or nothing.
  static std::optional<QString> permissionProblem(const DeviceState& state);

  // Ends the window without asking, as a signal to the process asks: a flow that is running stops
  // before its next report, as if the user had answered "Yes", and the window then closes.
  void requestEnd();

 protected:
  void closeEvent(QCloseEvent* event) override;

  // Message boxes go through these two, so that they can be replaced where no one can answer.
  // Neither waits for the box to be dismissed. showMessage(): `onDismissed`, when given, runs once
  // it has been.
  virtual void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                           std::function<void()> onDismissed);
  // Asks whether to stop the running flow: opens a window-modal box whose answer comes to
  // answerStop(). The flow is held while the box is open. A replacement answers at once.
  virtual void askToStop(const QString& title, const QString& text);
  void answerStop(bool stop);
  // One step of the running job; every step the window makes goes through here.
  virtual Step advance(UpdateJob& job) { return job.step(); }

 private:
  enum class Flow { None, Load, Upgrade };
  enum class Stage { Preparing, Waiting, Transferring };
  // Who asked the running flow to stop: the user, by closing the window, or the process's owner.
  enum class StopBy { Nobody, User, Outside };

  void createControls();
  void Command2_Click();
  void Command4_Click();
  void ShowDeviceInfo();
  void startFlow(Flow flow, std::unique_ptr<UpdateJob> job);
  void schedule(const Step& step);
  void runStep();
  void finishFlow(const UpdateResult& result);
  void restoreButtons();
  QString adviceAfter(const UpdateResult& result) const;
  static QString conditionText(BoardCondition board);
  // A sentence of update/Messages, as the window shows it.
  static QString fromCatalogue(const std::string& text);
  // What stopping the running flow now would leave the board as, or nothing when nothing has
  // been sent yet.
  std::optional<QString> stopConsequence() const;
  void stopFlow(StopBy by);

  bool stopping() const { return m_stop != StopBy::Nobody; }

  // What the running job tells the window.
  JobListener* listener() { return this; }
  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  void showStrip();
  void setStripProgress(std::size_t sent, std::size_t total);

  HidPlatform& m_platform;
  ImageChoice m_images;
  AcceptedDevices m_accepted;
  Clock& m_clock;
  UpgradeOptions m_options;
  DeviceState m_state;
  std::unique_ptr<UpdateJob> m_job;  // the running flow, if any
  QTimer* m_stepTimer = nullptr;     // when the job's next step is due
  std::optional<Clock::Duration> m_wakeAt;

  std::int16_t m_FullProgressWidth = 0;
  bool m_loaded = false;
  Flow m_flow = Flow::None;
  Stage m_stage = Stage::Preparing;
  StopBy m_stop = StopBy::Nobody;
  // What the flows have left the board as; once it has been told to restart into its loader,
  // only a transfer can finish the job.
  BoardCondition m_board = BoardCondition::Untouched;
  // The stop question while it is open; the flow is held meanwhile.
  QPointer<QMessageBox> m_question;

  QGroupBox* m_Frame1 = nullptr;
  QLabel* m_Label4 = nullptr;
  QLabel* m_lblManuf = nullptr;
  QLabel* m_Label5 = nullptr;
  QLabel* m_lblProduct = nullptr;
  QLabel* m_Label2 = nullptr;
  QLabel* m_lblVersion = nullptr;
  QLabel* m_Label3 = nullptr;
  QLabel* m_lblSerialNumber = nullptr;
  QFrame* m_Picture1 = nullptr;
  QFrame* m_Pic = nullptr;
  QPushButton* m_Command4 = nullptr;
  QPushButton* m_Command2 = nullptr;
};

}  // namespace hidfw
