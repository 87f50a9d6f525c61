#pragma once

// The program's only window: the identity panel, the progress strip and the two update buttons.
// The window owns the device state for its whole life; closing it ends the program.

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/ExitStatus.h"
#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"
#include "update/FirmwareImage.h"
#include "update/FirmwareUpdate.h"

class QCloseEvent;
class QEventLoop;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;

namespace hidfw {

class WindowUpdateObserver;

class frmMain : public QWidget {
  Q_OBJECT

 public:
  // Positions and sizes of the layout are in twips; 15 of them make a pixel.
  static constexpr int TwipsPerPixel = 15;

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
  bool flowRunning() const { return m_flow != Flow::None; }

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
  // showMessage() does not wait for the box to be dismissed; `onDismissed`, when given, runs once
  // it has been.
  virtual void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                           std::function<void()> onDismissed);
  // Asks whether to stop the flow that is running; true means stop.
  virtual bool askToStop(const QString& title, const QString& text);

 private:
  friend class WindowUpdateObserver;

  enum class Flow { None, Load, Upgrade };
  enum class Stage { Preparing, Waiting, Transferring };
  // Who asked the running flow to stop: the user, by closing the window, or the process's owner.
  enum class StopBy { Nobody, User, Outside };

  void createControls();
  void Command2_Click();
  void Command4_Click();
  void ShowDeviceInfo();
  void startFlow(Flow flow);
  void finishFlow(const UpdateResult& result);
  void restoreButtons();
  QString adviceAfter(const UpdateResult& result) const;
  // What stopping the running flow now would leave the board as, or nothing when nothing has
  // been sent yet.
  std::optional<QString> stopConsequence() const;
  void stopFlow(StopBy by);

  // Used by the observer while a flow runs.
  void setStage(Stage stage) { m_stage = stage; }
  bool stopping() const { return m_stop != StopBy::Nobody; }
  void showStrip();
  void setStripProgress(std::size_t sent, std::size_t total);
  void pauseResponsive(Clock& clock, Clock::Duration d);

  HidPlatform& m_platform;
  ImageChoice m_images;
  AcceptedDevices m_accepted;
  Clock& m_clock;
  UpgradeOptions m_options;
  DeviceState m_state;
  std::unique_ptr<WindowUpdateObserver> m_observer;

  std::int16_t m_FullProgressWidth = 0;
  bool m_loaded = false;
  Flow m_flow = Flow::None;
  Stage m_stage = Stage::Preparing;
  StopBy m_stop = StopBy::Nobody;
  bool m_askingToStop = false;
  // What the flows have left the board as; once it has been told to restart into its loader,
  // only a transfer can finish the job.
  BoardCondition m_board = BoardCondition::Untouched;
  QEventLoop* m_pauseLoop = nullptr;
  QMessageBox* m_question = nullptr;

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
