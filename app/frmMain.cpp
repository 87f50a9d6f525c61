#include "app/frmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <qdrawutil.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/CarsIcon.h"
#include "device/Discovery.h"
#include "device/DeviceStrings.h"
#include "update/Messages.h"
#include "update/ProgramFolder.h"

namespace hidfw {
namespace {

// A place in the layout, in twips, relative to the container's client area.
struct Place {
  int left;
  int top;
  int width;
  int height;
};

QRect fromTwips(const Place& p) {
  return {p.left / frmMain::TwipsPerPixel, p.top / frmMain::TwipsPerPixel,
          p.width / frmMain::TwipsPerPixel, p.height / frmMain::TwipsPerPixel};
}

constexpr int ClientWidth = 5415;
constexpr int ClientHeight = 3285;

constexpr Place Frame1Place{120, 0, 5175, 1695};
constexpr Place Label4Place{120, 240, 1215, 285};
constexpr Place lblManufPlace{1560, 240, 3540, 330};
constexpr Place Label5Place{120, 600, 1215, 285};
constexpr Place lblProductPlace{1560, 600, 3540, 330};
constexpr Place Label2Place{120, 960, 1455, 285};
constexpr Place lblVersionPlace{1560, 960, 3540, 330};
constexpr Place Label3Place{120, 1320, 1455, 285};
constexpr Place lblSerialNumberPlace{1560, 1320, 3480, 330};
constexpr Place Picture1Place{120, 1740, 5175, 195};
constexpr Place PicPlace{180, 1800, 5055, 75};
constexpr Place Command4Place{1500, 2040, 2415, 495};
constexpr Place Command2Place{120, 2700, 5175, 495};

const QColor StripColour(128, 128, 255);

QFont controlFont(bool bold) {
  QFont font;
  // The layout was made for MS Sans Serif, whose captions are about as wide as Arial's. The
  // package depends on Liberation Sans, which has Arial's widths, so that is asked for first and
  // the captions fit wherever the window is installed; then the nearest that may be there, and
  // then whatever sans-serif the system has (DejaVu Sans, the usual one, is too wide).
  font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("MS Sans Serif"),
                    QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Arial"),
                    QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(9.75);
  font.setBold(bold);
  return font;
}

// Sets `role` to `colour` in every colour group, so that a disabled container does not grey it.
void setInAllGroups(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, role, colour);
}

// A group box without a caption, drawn as an etched rectangle whose top edge lies half a line of
// text down, where a caption would be centred; nothing inside is filled.
class CaptionlessGroupBox final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRect border = rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
    qDrawShadeRect(&painter, border, palette(), /*sunken=*/true, /*lineWidth=*/1,
                   /*midLineWidth=*/0);
  }
};

}  // namespace

frmMain::frmMain(HidPlatform& platform, ImageChoice images, AcceptedDevices accepted,
                 Clock& clock, UpgradeOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_platform(platform),
      m_images(std::move(images)),
      m_accepted(accepted),
      m_clock(clock),
      m_options(std::move(options)),
      m_stepTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(tr("Firmware Update"));
  setFixedSize(ClientWidth / TwipsPerPixel, ClientHeight / TwipsPerPixel);

  QIcon icon;
  icon.addPixmap(QPixmap(app::carsIcon32));
  icon.addPixmap(QPixmap(app::carsIcon16));
  setWindowIcon(icon);

  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);

  m_stepTimer->setSingleShot(true);
  m_stepTimer->setTimerType(Qt::PreciseTimer);
  connect(m_stepTimer, &QTimer::timeout, this, &frmMain::runStep);

  createControls();
}

frmMain::~frmMain() = default;

void frmMain::createControls() {
  const QPalette base = palette();

  m_Frame1 = new CaptionlessGroupBox(this);
  m_Frame1->setObjectName(QStringLiteral("Frame1"));
  m_Frame1->setGeometry(fromTwips(Frame1Place));
  m_Frame1->setFont(controlFont(false));
  m_Frame1->setEnabled(false);
  {
    // Disabled, so that nothing in it takes input, but drawn in its normal colours.
    QPalette p = m_Frame1->palette();
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::Light,
          QPalette::Dark})
      p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    m_Frame1->setPalette(p);
  }

  auto caption = [&](QLabel*& label, const char* name, const QString& text, const Place& place) {
    label = new QLabel(text, m_Frame1);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(fromTwips(place));
    label->setFont(controlFont(false));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = label->palette();
    setInAllGroups(p, QPalette::Window, base.color(QPalette::Active, QPalette::Button));
    setInAllGroups(p, QPalette::WindowText, base.color(QPalette::Active, QPalette::ButtonText));
    label->setPalette(p);
    label->setAutoFillBackground(true);
  };
  auto value = [&](QLabel*& label, const char* name, const Place& place) {
    label = new QLabel(m_Frame1);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(fromTwips(place));
    label->setFont(controlFont(false));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    QPalette p = label->palette();
    setInAllGroups(p, QPalette::WindowText, base.color(QPalette::Active, QPalette::WindowText));
    label->setPalette(p);
    label->setAutoFillBackground(false);
  };
  caption(m_Label4, "Label4", tr("Manufacturer"), Label4Place);
  value(m_lblManuf, "lblManuf", lblManufPlace);
  caption(m_Label5, "Label5", tr("Product"), Label5Place);
  value(m_lblProduct, "lblProduct", lblProductPlace);
  caption(m_Label2, "Label2", tr("Version"), Label2Place);
  value(m_lblVersion, "lblVersion", lblVersionPlace);
  caption(m_Label3, "Label3", tr("Serial Number"), Label3Place);
  value(m_lblSerialNumber, "lblSerialNumber", lblSerialNumberPlace);

  // The track: a sunken, button-face box that nothing ever changes.
  m_Picture1 = new QFrame(this);
  m_Picture1->setObjectName(QStringLiteral("Picture1"));
  m_Picture1->setGeometry(fromTwips(Picture1Place));
  m_Picture1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  m_Picture1->setAutoFillBackground(true);
  m_Picture1->setFocusPolicy(Qt::StrongFocus);

  // The progress strip: light blue with a flat black border, lying inside the track.
  m_Pic = new QFrame(this);
  m_Pic->setObjectName(QStringLiteral("Pic"));
  m_Pic->setGeometry(fromTwips(PicPlace));
  m_Pic->setFrameStyle(QFrame::Box | QFrame::Plain);
  m_Pic->setLineWidth(1);
  {
    QPalette p = m_Pic->palette();
    setInAllGroups(p, QPalette::Window, StripColour);
    setInAllGroups(p, QPalette::WindowText, Qt::black);
    m_Pic->setPalette(p);
  }
  m_Pic->setAutoFillBackground(true);
  m_Pic->setFocusPolicy(Qt::StrongFocus);

  auto button = [&](QPushButton*& b, const char* name, const QString& text, const Place& place,
                    bool bold) {
    b = new QPushButton(text, this);
    b->setObjectName(QLatin1String(name));
    b->setGeometry(fromTwips(place));
    b->setFont(controlFont(bold));
    b->setAutoDefault(false);
    b->setDefault(false);
  };
  button(m_Command4, "Command4", tr("Upgrade Firmware"), Command4Place, true);
  button(m_Command2, "Command2", tr("2. Load Firmware"), Command2Place, false);
  connect(m_Command4, &QPushButton::clicked, this, &frmMain::Command4_Click);
  connect(m_Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);

  // From the bottom up: the track, the panel, the buttons, and the strip over the track.
  m_Picture1->raise();
  m_Frame1->raise();
  m_Command4->raise();
  m_Command2->raise();
  m_Pic->raise();

  setTabOrder(m_Command4, m_Command2);
  setTabOrder(m_Command2, m_Pic);
  setTabOrder(m_Pic, m_Picture1);
}

void frmMain::Load() {
  if (m_loaded) return;
  m_loaded = true;

  if (const QScreen* s = screen())
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(),
                                    s->availableGeometry()));
  show();
  m_Command4->setFocus(Qt::OtherFocusReason);

  // Saved before the strip is hidden; with the layout above it is 5055.
  const float width = static_cast<float>(m_Pic->width() * TwipsPerPixel);
  m_FullProgressWidth = static_cast<std::int16_t>(std::nearbyint(width));
  m_Pic->hide();

  m_state.DeviceFound = FindTheHid(m_platform, m_state, m_accepted);
  ShowDeviceInfo();

  if (!m_state.DeviceFound) {
    if (const std::optional<QString> problem = permissionProblem(m_state))
      showMessage(QMessageBox::Warning, windowTitle(), *problem, {});
  }
}

void frmMain::ShowDeviceInfo() {
  if (!m_state.DeviceFound) return;
  const DeviceIdentity identity = readDeviceIdentity(m_state);
  auto show = [](QLabel* label, const std::optional<std::string>& text) {
    if (text) label->setText(QString::fromStdString(*text));
  };
  show(m_lblManuf, identity.manufacturer);
  show(m_lblVersion, identity.version);
  show(m_lblProduct, identity.product);
  show(m_lblSerialNumber, identity.serialNumber);
}

std::optional<QString> frmMain::permissionProblem(const DeviceState& state) {
  if (state.DeviceFound) return std::nullopt;
  for (const DeviceState::Unopened& candidate : state.unopenedCandidates) {
    if (candidate.reason.error != ApiError::PermissionDenied) continue;
    return tr("A board was found at %1, but this user may not open it.\n\n"
              "To fix this, install the hidfw package or its udev rule, then unplug the board "
              "and plug it in again.")
        .arg(QString::fromStdString(candidate.info.path));
  }
  return std::nullopt;
}

ImageChoice frmMain::installedImages() { return ImageChoice{defaultImageFolders(), {}}; }

void frmMain::Command2_Click() {
  if (flowRunning() || !m_state.DeviceFound || !m_state.isOpen()) return;
  startFlow(Flow::Load,
            std::make_unique<TransferJob>(m_state, m_accepted, m_images, listener()));
}

void frmMain::Command4_Click() {
  if (flowRunning() || !m_state.DeviceFound || !m_state.isOpen()) return;
  m_Command4->setText(tr("Please wait..."));
  startFlow(Flow::Upgrade, std::make_unique<UpgradeJob>(m_platform, m_state, m_accepted,
                                                        m_images, m_clock, m_options, listener()));
}

// The click returns at once; the job's first step is the window's next turn.
void frmMain::startFlow(Flow flow, std::unique_ptr<UpdateJob> job) {
  m_flow = flow;
  m_stage = Stage::Preparing;
  m_stop = StopBy::Nobody;
  m_job = std::move(job);
  m_Command4->setEnabled(false);
  m_Command2->setEnabled(false);
  schedule(Step::goOn());
}

void frmMain::schedule(const Step& step) {
  if (step.next == Step::Next::WaitUntil) {
    m_wakeAt = step.at;
    const Clock::Duration left = std::max(step.at - m_clock.now(), Clock::Duration::zero());
    m_stepTimer->start(std::chrono::ceil<std::chrono::milliseconds>(left));
  } else {
    m_wakeAt.reset();
    m_stepTimer->start(0);
  }
}

void frmMain::runStep() {
  // Held while the stop question is open; answerStop() goes on.
  if (!m_job || m_question) return;
  const Step step = advance(*m_job);
  if (step.next != Step::Next::Ended) {
    schedule(step);
    return;
  }
  m_wakeAt.reset();
  const std::unique_ptr<UpdateJob> job = std::move(m_job);
  finishFlow(job->result());
}

void frmMain::stageChanged(UpdateStage stage) {
  m_stage = stage == UpdateStage::Transferring ? Stage::Transferring : Stage::Waiting;
}

void frmMain::transferStarted(std::size_t /*totalRecords*/) { showStrip(); }

void frmMain::recordSent(std::size_t sent, std::size_t total) { setStripProgress(sent, total); }

void frmMain::finishFlow(const UpdateResult& result) {
  const QString advice = adviceAfter(result);
  const StopBy stop = m_stop;
  m_flow = Flow::None;
  m_stage = Stage::Preparing;
  m_stop = StopBy::Nobody;
  // A flow that sent nothing leaves the board as an earlier one left it.
  if (result.board != BoardCondition::Untouched) m_board = result.board;

  // The job has ended: closing now runs the shut-down.
  const QString message = fromCatalogue(result.message);
  if (stop == StopBy::User && result.board == BoardCondition::LoaderRequested) {
    // Stopped during the wait: nothing in the window shows where the board was left.
    showMessage(QMessageBox::Information, windowTitle(),
                message + QStringLiteral("\n\n") + adviceOnLeaving(), [this] { close(); });
    return;
  }
  if (result.status == UpdateStatus::Done && !message.isEmpty()) {
    // Done, with something the user should know (a board that never restarted, say).
    showMessage(QMessageBox::Information, windowTitle(), message, [this] { close(); });
    return;
  }
  if (result.status == UpdateStatus::Done || result.status == UpdateStatus::Stopped ||
      stop != StopBy::Nobody) {
    close();
    return;
  }
  restoreButtons();
  if (result.status == UpdateStatus::NoDevice) return;
  showMessage(QMessageBox::Warning, windowTitle(), message + QStringLiteral("\n\n") + advice, {});
}

void frmMain::restoreButtons() {
  m_Command2->setEnabled(true);
  m_Command4->setText(tr("Upgrade Firmware"));
  m_Command4->setEnabled(m_board == BoardCondition::Untouched);
}

int frmMain::exitStatus() const {
  return m_board == BoardCondition::LoaderRequested || m_board == BoardCondition::PartlyWritten
             ? WindowExit::BoardUnfinished
             : WindowExit::Ok;
}

QString frmMain::adviceOnLeaving() const {
  const QString finish = tr("To finish the update, start the program again and click "
                            "\"2. Load Firmware\".");
  switch (m_board) {
    case BoardCondition::LoaderRequested:
      return conditionText(m_board) + u' ' + finish + u' ' +
             tr("If the program does not find it, unplug the board, plug it in again and "
                "start the program once more.");
    case BoardCondition::PartlyWritten:
      return conditionText(m_board) + u' ' + finish;
    case BoardCondition::Untouched:
    case BoardCondition::Complete:
      break;
  }
  return {};
}

// What to do next, after the core's message (which has said what happened and, for a board in
// its loader, that it waits there).
QString frmMain::adviceAfter(const UpdateResult& result) const {
  const bool streamFailed = result.status == UpdateStatus::ReportFailed ||
                            result.status == UpdateStatus::ImageReadFailed;
  const QString reconnectFirst =
      tr("if the board was unplugged, reconnect it and restart the program first.");
  switch (result.board) {
    case BoardCondition::Untouched:
      if (streamFailed)
        return tr("Nothing was written to the board. Click \"2. Load Firmware\" to try again; if "
                  "the board was unplugged, reconnect it and restart the program.");
      return conditionText(result.board);
    case BoardCondition::LoaderRequested:
      if (result.status == UpdateStatus::BoardDidNotReturn)
        return tr("It may be waiting in its loader: reconnect it, restart the program and use "
                  "\"2. Load Firmware\" to finish the update.");
      if (result.status == UpdateStatus::ImageInvalid)
        return tr("Put the firmware image in place, then click \"2. Load Firmware\" to finish the "
                  "update.");
      if (result.status == UpdateStatus::ReportLengthInvalid)
        return tr("This program cannot send firmware to the board as it is now. Check that it "
                  "is a supported board; unplugging it and plugging it in again restarts it.");
      return conditionText(result.board) + u' ' +
             tr("Click \"2. Load Firmware\" to finish the update;") + u' ' + reconnectFirst;
    case BoardCondition::PartlyWritten:
      if (m_flow == Flow::Upgrade)
        return conditionText(result.board) + u' ' +
               tr("It is in its loader. Click \"2. Load Firmware\" to finish the update;") + u' ' +
               reconnectFirst;
      return conditionText(result.board) + u' ' +
             tr("Click \"2. Load Firmware\" to try again; if the board was unplugged, reconnect "
                "it and restart the program.");
    case BoardCondition::Complete:
      break;
  }
  return {};
}

QString frmMain::conditionText(BoardCondition board) {
  return fromCatalogue(boardConditionText(board));
}

QString frmMain::fromCatalogue(const std::string& text) {
  if (text.empty()) return {};
  return QCoreApplication::translate("hidfw::Messages", text.c_str());
}

void frmMain::closeEvent(QCloseEvent* event) {
  if (flowRunning()) {
    // The job must end first. Say what stopping would leave, and let the end of the flow close
    // the window.
    event->ignore();
    if (stopping() || m_question) return;
    if (const std::optional<QString> consequence = stopConsequence()) {
      // The flow is held while the question is open, as it always was: the answer is about the
      // board as the question describes it, and "Yes" stops before the very next report. A board
      // in its loader waits for that report as long as it takes.
      m_stepTimer->stop();
      askToStop(windowTitle(),
                tr("Stop the firmware update?") + QStringLiteral("\n\n") + *consequence);
      return;
    }
    stopFlow(StopBy::User);
    return;
  }
  // The shut-down: closes what is still open, DeviceHandle first; the rest was closed already.
  closeBothHandles(m_state);
  event->accept();
}

void frmMain::askToStop(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text,
                              QMessageBox::Yes | QMessageBox::No, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QDialog::finished, this,
          [this](int answer) { answerStop(answer == QMessageBox::Yes); });
  m_question = box;
  box->open();
}

void frmMain::answerStop(bool stop) {
  m_question = nullptr;
  // A stop asked for from outside while the question was open has already been made.
  if (stop && !stopping()) stopFlow(StopBy::User);
  if (m_job) schedule(Step::goOn());
}

std::optional<QString> frmMain::stopConsequence() const {
  switch (m_stage) {
    case Stage::Transferring:
      return tr("If it stops now, the board may be left without working firmware until an update "
                "is run again.");
    case Stage::Waiting:
      return tr("The board is restarting into its loader. If you stop now, it will wait there "
                "until \"2. Load Firmware\" finishes the update.");
    case Stage::Preparing:
      break;  // nothing has been sent yet
  }
  return std::nullopt;
}

// The job ends at its next step, before any further report or discovery; a wait is cut short.
void frmMain::stopFlow(StopBy by) {
  m_stop = by;
  if (!m_job) return;
  m_job->stop();
  if (!m_question) schedule(Step::goOn());
}

void frmMain::requestEnd() {
  if (!flowRunning()) {
    close();
    return;
  }
  stopFlow(StopBy::Outside);
  if (m_question) m_question->done(QMessageBox::Yes);
}

void frmMain::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                          std::function<void()> onDismissed) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (onDismissed)
    connect(box, &QDialog::finished, this, [then = std::move(onDismissed)](int) { then(); });
  box->open();
}

void frmMain::showStrip() {
  m_Pic->resize(0, m_Pic->height());
  m_Pic->show();
  m_Pic->repaint();
}

void frmMain::setStripProgress(std::size_t sent, std::size_t total) {
  if (total == 0) return;
  // The product first, exactly, then a fractional quotient: the strip is full after the last one.
  const std::int64_t product =
      std::int64_t{m_FullProgressWidth} * static_cast<std::int64_t>(sent);
  const auto twips = static_cast<float>(static_cast<double>(product) / static_cast<double>(total));
  const int pixels = static_cast<int>(std::lround(twips / static_cast<float>(TwipsPerPixel)));
  // What the screen shows changes only with the width in pixels; a repaint for the same width
  // would cost more than sending the report.
  if (pixels == m_Pic->width()) return;
  m_Pic->resize(pixels, m_Pic->height());
  m_Pic->repaint();
}

}  // namespace hidfw
