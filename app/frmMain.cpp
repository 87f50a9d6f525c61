#include "app/frmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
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
#include "os/ProgramFolder.h"

namespace hidfw {
namespace {

// Integer division drops the remainder: at 15 twips to the pixel, 100 twips become 6 pixels. QRect
// takes a width and a height here, not a right and bottom edge.
QRect fromTwips(const layout::Place& p) {
  return {p.left / frmMain::TwipsPerPixel, p.top / frmMain::TwipsPerPixel,
          p.width / frmMain::TwipsPerPixel, p.height / frmMain::TwipsPerPixel};
}

// A string_view need not end in a null character, so its length is passed along.
QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QColor StripColour(layout::StripColour.red, layout::StripColour.green,
                         layout::StripColour.blue);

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
  font.setPointSizeF(layout::FontPoints);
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
  // Replaces the whole of QGroupBox's painting, so no title and no style-drawn frame appear.
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    // With a font 13 pixels high the top edge is drawn 13 / 2 = 6 pixels down; the other three
    // edges stay on the widget's own.
    const QRect border = rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
    qDrawShadeRect(&painter, border, palette(), /*sunken=*/true, /*lineWidth=*/1,
                   /*midLineWidth=*/0);
  }
};

}  // namespace

frmMain::frmMain(HidPlatform& platform, ImageChoice images, AcceptedDevices accepted,
                 Clock& clock, UpgradeOptions options, AccessProbe access, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_platform(platform),
      m_flow(*this, platform, std::move(images), accepted, clock, std::move(options),
             std::move(access)),
      m_stepTimer(new QTimer(this)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(fromUtf8(layout::Title));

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
  connect(m_stepTimer, &QTimer::timeout, this, [this] { m_flow.runStep(); });

  createControls();
}

frmMain::~frmMain() { m_notices.reset(); }

void frmMain::watchDevices(bool on) {
  m_notices.reset();
  if (!on) return;
  if (std::unique_ptr<DeviceChanges> changes = m_platform.watchChanges())
    m_notices = std::make_unique<DeviceNoticeThread>(std::move(changes), [this] {
      QMetaObject::invokeMethod(this, [this] { devicesChanged(); }, Qt::QueuedConnection);
    });
}

void frmMain::createControls() {
  createPanel();
  createTrackAndStrip();
  createButtons();
  createStatusAndResult();
  fitHeight(layout::ClientHeight / TwipsPerPixel);

  // The table lists the window's children from the top of the stack down: raise them bottom up.
  for (auto c = layout::Controls.rbegin(); c != layout::Controls.rend(); ++c)
    if (c->in == layout::In::Window)
      findChild<QWidget*>(fromUtf8(c->name), Qt::FindDirectChildrenOnly)->raise();

  const auto order = layout::focusOrder();
  for (std::size_t i = 1; i < order.size(); ++i)
    setTabOrder(findChild<QWidget*>(fromUtf8(order[i - 1])),
                findChild<QWidget*>(fromUtf8(order[i])));
}

void frmMain::createPanel() {
  // Taken from the window, not the frame, so the label colours below do not depend on what is done
  // to the frame's palette.
  const QPalette base = palette();
  const layout::Control& frame = layout::control("Frame1");
  m_Frame1 = new CaptionlessGroupBox(this);
  m_Frame1->setObjectName(fromUtf8(frame.name));
  m_Frame1->setGeometry(fromTwips(frame.place));
  m_Frame1->setFont(controlFont(false));
  // Disabling the frame also disables the labels made inside it, which is why their colours have
  // to be set for the Disabled group too.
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

  for (const layout::Control& c : layout::Controls) {
    if (c.in != layout::In::Frame1) continue;
    auto* label = new QLabel(fromUtf8(c.caption), m_Frame1);
    label->setObjectName(fromUtf8(c.name));
    label->setGeometry(fromTwips(c.place));
    label->setFont(controlFont(c.font == layout::Weight::Bold));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = label->palette();
    // A caption label is opaque in the button colour; a value label fills nothing, so what lies
    // behind it shows through.
    if (c.kind == layout::Kind::CaptionLabel) {
      setInAllGroups(p, QPalette::Window, base.color(QPalette::Active, QPalette::Button));
      setInAllGroups(p, QPalette::WindowText, base.color(QPalette::Active, QPalette::ButtonText));
    } else {
      // These labels take text read from the device. Left to detect the format, QLabel would treat
      // a string such as "<b>X</b>" as markup instead of showing it as it is.
      label->setTextFormat(Qt::PlainText);
      setInAllGroups(p, QPalette::WindowText, base.color(QPalette::Active, QPalette::WindowText));
    }
    label->setPalette(p);
    label->setAutoFillBackground(c.kind == layout::Kind::CaptionLabel);
  }
  // ShowDeviceInfo() uses these pointers without a check, so the four names must stay in the table
  // as labels of Frame1.
  m_lblManuf = m_Frame1->findChild<QLabel*>(QStringLiteral("lblManuf"));
  m_lblProduct = m_Frame1->findChild<QLabel*>(QStringLiteral("lblProduct"));
  m_lblVersion = m_Frame1->findChild<QLabel*>(QStringLiteral("lblVersion"));
  m_lblSerialNumber = m_Frame1->findChild<QLabel*>(QStringLiteral("lblSerialNumber"));
}

void frmMain::createTrackAndStrip() {
  // The track: a sunken, button-face box that nothing ever changes.
  m_Picture1 = new QFrame(this);
  m_Picture1->setObjectName(QStringLiteral("Picture1"));
  m_Picture1->setGeometry(fromTwips(layout::control("Picture1").place));
  m_Picture1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  m_Picture1->setAutoFillBackground(true);
  m_Picture1->setFocusPolicy(Qt::StrongFocus);

  // The progress strip: light blue with a flat black border, lying inside the track.
  m_Pic = new QFrame(this);
  m_Pic->setObjectName(QStringLiteral("Pic"));
  // The strip is a child of the window, not of the track, so its place is in window coordinates
  // and it shows above the track only through the stacking done in createControls().
  m_Pic->setGeometry(fromTwips(layout::control("Pic").place));
  m_Pic->setFrameStyle(QFrame::Box | QFrame::Plain);
  m_Pic->setLineWidth(1);
  {
    QPalette p = m_Pic->palette();
    setInAllGroups(p, QPalette::Window, StripColour);
    // A plain QFrame box is drawn in the WindowText colour, so this is what makes the border
    // black.
    setInAllGroups(p, QPalette::WindowText, Qt::black);
    m_Pic->setPalette(p);
  }
  m_Pic->setAutoFillBackground(true);
  m_Pic->setFocusPolicy(Qt::StrongFocus);
}

void frmMain::createButtons() {
  auto button = [&](const char* name) {
    const layout::Control& c = layout::control(name);
    auto* b = new QPushButton(fromUtf8(c.caption), this);
    b->setObjectName(fromUtf8(c.name));
    b->setGeometry(fromTwips(c.place));
    b->setFont(controlFont(c.font == layout::Weight::Bold));
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
  };
  m_Command4 = button("Command4");
  m_Command2 = button("Command2");
  connect(m_Command4, &QPushButton::clicked, this, &frmMain::Command4_Click);
  connect(m_Command2, &QPushButton::clicked, this, &frmMain::Command2_Click);
}

void frmMain::createStatusAndResult() {
  m_status = new QLabel(this);
  m_status->setObjectName(QStringLiteral("lblStatus"));
  m_status->setFont(controlFont(false));
  m_status->setTextFormat(Qt::PlainText);
  m_status->setWordWrap(true);
  m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  m_resultText = new QLabel(this);
  m_resultText->setObjectName(QStringLiteral("lblResult"));
  m_resultText->setFont(controlFont(false));
  m_resultText->setTextFormat(Qt::PlainText);
  m_resultText->setWordWrap(true);
  m_resultText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  m_resultText->hide();

  m_close = new QPushButton(QStringLiteral("Close"), this);
  m_close->setObjectName(QStringLiteral("cmdClose"));
  m_close->setFont(controlFont(true));
  m_close->setGeometry(fromTwips(layout::control("Command4").place));
  m_close->setAutoDefault(true);
  m_close->setDefault(true);
  m_close->hide();
  connect(m_close, &QPushButton::clicked, this, &QWidget::close);
}

// A status line longer than the band (an image refused, with its reason) wraps, and the window
// grows to show it whole.
void frmMain::fitHeight(int contentBottom) {
  m_contentBottom = contentBottom;
  const QRect line = fromTwips(layout::StatusLine);
  const int top = contentBottom + (layout::StatusLine.top - layout::ClientHeight) / TwipsPerPixel;
  const int height = std::max(line.height(), m_status->heightForWidth(line.width()));
  m_status->setGeometry(line.left(), top, line.width(), height);
  setFixedSize(layout::ClientWidth / TwipsPerPixel,
               contentBottom + layout::StatusBandHeight / TwipsPerPixel + height - line.height());
}

// Marks itself done before anything else, so a second call returns at once even if it comes while
// the first is still at work.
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
  // The width is measured back from whole pixels, so it is a multiple of 15: a layout width of
  // 5060 twips would give 337 pixels and hence 5055. It must stay within 32767 to fit the type.
  const auto fullWidth = static_cast<std::int16_t>(std::nearbyint(width));
  m_Pic->hide();

  const WindowFlow::Loaded loaded = m_flow.load(fullWidth);
  ShowDeviceInfo(loaded.identity);
  // The box opens without blocking, so Load() returns while the notice is still on the screen.
  if (loaded.notice) putMessage(MessageKind::Warning, *loaded.notice, false);
}

// A field the device did not give leaves its label's present text alone instead of clearing it.
void frmMain::ShowDeviceInfo(const DeviceIdentity& identity) {
  auto show = [](QLabel* label, const std::optional<std::string>& text) {
    if (text) label->setText(QString::fromStdString(*text));
  };
  show(m_lblManuf, identity.manufacturer);
  show(m_lblVersion, identity.version);
  show(m_lblProduct, identity.product);
  show(m_lblSerialNumber, identity.serialNumber);
}

void frmMain::showIdentity(const DeviceIdentity& identity) {
  auto show = [](QLabel* label, const std::optional<std::string>& text) {
    label->setText(QString::fromStdString(text.value_or(std::string())));
  };
  show(m_lblManuf, identity.manufacturer);
  show(m_lblVersion, identity.version);
  show(m_lblProduct, identity.product);
  show(m_lblSerialNumber, identity.serialNumber);
}

void frmMain::setSimulated(bool simulated) {
  setWindowTitle(fromUtf8(simulated ? layout::SimulatedTitle : layout::Title));
}

ImageChoice frmMain::installedImages() { return ImageChoice{defaultImageFolders(), {}}; }

QString frmMain::adviceOnLeaving() const {
  return QString::fromStdString(m_flow.adviceOnLeaving());
}

// Rounds up, so a delay of 1.2 ms becomes 2 ms and the step never runs before it is due. Starting
// a timer that is already running restarts it, so at most one step is pending.
void frmMain::scheduleStep(Clock::Duration delay) {
  m_stepTimer->start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

void frmMain::cancelStep() { m_stepTimer->stop(); }

void frmMain::setButtons(std::string_view upgradeCaption, bool upgradeEnabled, bool loadEnabled) {
  if (m_resultText->isVisible()) {
    m_resultText->hide();
    m_close->hide();
    m_Command4->show();
    m_Command2->show();
    m_Command2->setGeometry(fromTwips(layout::control("Command2").place));
    fitHeight(layout::ClientHeight / TwipsPerPixel);
  }
  m_Command4->setText(fromUtf8(upgradeCaption));
  m_Command4->setEnabled(upgradeEnabled);
  m_Command2->setEnabled(loadEnabled);
}

void frmMain::setStatus(const std::string& text) {
  m_status->setText(QString::fromStdString(text));
  if (m_status->heightForWidth(m_status->width()) != m_status->height()) fitHeight(m_contentBottom);
  m_status->repaint();
}

// The result takes the buttons' place, from the top of "Upgrade Firmware" down, as tall as its
// words need; Close under it, then "2. Load Firmware" where it may finish the update.
void frmMain::showResult(const std::string& text, bool loadEnabled) {
  const QRect upgrade = fromTwips(layout::control("Command4").place);
  const QRect load = fromTwips(layout::control("Command2").place);
  const int gap = load.top() - upgrade.bottom() - 1;
  m_resultText->setText(QString::fromStdString(text));
  const int textHeight = m_resultText->heightForWidth(load.width());
  m_resultText->setGeometry(load.left(), upgrade.top(), load.width(), textHeight);
  m_Command4->hide();
  m_close->move(upgrade.left(), upgrade.top() + textHeight + gap);
  int bottom = m_close->geometry().bottom() + 1;
  m_Command2->setVisible(loadEnabled);
  m_Command2->setEnabled(loadEnabled);
  if (loadEnabled) {
    m_Command2->move(load.left(), bottom + gap);
    bottom = m_Command2->geometry().bottom() + 1;
  }
  fitHeight(bottom + layout::ClientHeight / TwipsPerPixel - (load.bottom() + 1));
  m_resultText->show();
  m_close->show();
  m_close->setFocus(Qt::OtherFocusReason);
}

void frmMain::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && m_close->isVisible()) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The flow decides. Ignoring the event keeps the window open; accepting it closes the last window,
// which ends the event loop. Calls to close() from this class come through here as well.
void frmMain::closeEvent(QCloseEvent* event) {
  if (m_flow.closeRequested())
    event->accept();
  else
    event->ignore();
}

void frmMain::putStopQuestion(const std::string& text) {
  askToStop(windowTitle(), QString::fromStdString(text));
}

void frmMain::askToStop(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Question, title, text,
                              QMessageBox::Yes | QMessageBox::No, this);
  // The box deletes itself once closed, and the QPointer m_question then turns null by itself.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Enter picks "No", so a stray key press does not stop an update. Any result other than "Yes"
  // counts as "No".
  box->setDefaultButton(QMessageBox::No);
  connect(box, &QDialog::finished, this,
          [this](int answer) { answerStop(answer == QMessageBox::Yes); });
  m_question = box;
  box->open();
}

// Finishing the box emits the same signal as a click, so the answer reaches answerStop() by the
// usual path. With no question open nothing happens.
void frmMain::answerQuestionYes() {
  if (m_question) m_question->done(QMessageBox::Yes);
}

void frmMain::requestEnd() { m_flow.requestEnd(); }

// The window closes only after the user has dismissed the box, and even then through closeEvent(),
// where the flow is asked.
void frmMain::putMessage(MessageKind kind, const std::string& text, bool thenClose) {
  std::function<void()> then;
  if (thenClose) then = [this] { close(); };
  showMessage(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::Information,
              windowTitle(), QString::fromStdString(text), std::move(then));
}

// An empty onDismissed is not connected, since calling an empty std::function would throw.
void frmMain::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                          std::function<void()> onDismissed) {
  auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  if (onDismissed)
    connect(box, &QDialog::finished, this, [then = std::move(onDismissed)](int) { then(); });
  box->open();
}

// Set to zero width before it is shown, so the width left by an earlier transfer does not flash
// up. repaint() draws at once instead of waiting for the event loop.
void frmMain::showStrip() {
  m_Pic->resize(0, m_Pic->height());
  m_Pic->show();
  m_Pic->repaint();
}

// Rounds to the nearest pixel, halves upwards: 5055 twips give 337 pixels, and 2527.5 give 168.5,
// hence 169.
void frmMain::setStripWidth(float twips) {
  const int pixels = static_cast<int>(std::lround(twips / static_cast<float>(TwipsPerPixel)));
  // What the screen shows changes only with the width in pixels; a repaint for the same width
  // would cost more than sending the report.
  if (pixels == m_Pic->width()) return;
  m_Pic->resize(pixels, m_Pic->height());
  m_Pic->repaint();
}

}  // namespace hidfw
