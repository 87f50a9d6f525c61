// The window as it stands after start-up: its controls, the identity panel, the permission notice,
// and what closing it closes.

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QRect>
#include <QFontInfo>
#include <QFontMetrics>
#include <QScreen>
#include <QStyle>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "update/Messages.h"

namespace hidfw::testing {
namespace {

using sim::CallKind;

// geometry() is relative to the parent, so the parent is checked along with the rectangle: Label4
// at (8, 16) inside Frame1, itself at (8, 0), lies at (16, 16) in the window. The strip Pic is not
// a child of its track Picture1 but a sibling, and its numbers leave 4 pixels of track on each
// side: 12 - 8 on the left, and 353 - 349 on the right, where the two boxes end.
TEST_F(WindowTest, EveryControlSitsWhereTheLayoutPutsIt) {
  addBoard();
  load();

  struct Placed {
    const char* name;
    const char* parent;
    QRect pixels;
  };
  const Placed layout[] = {
      {"Frame1", "frmMain", {8, 0, 345, 113}},
      {"Label4", "Frame1", {8, 16, 81, 19}},
      {"lblManuf", "Frame1", {104, 16, 236, 22}},
      {"Label5", "Frame1", {8, 40, 81, 19}},
      {"lblProduct", "Frame1", {104, 40, 236, 22}},
      {"Label2", "Frame1", {8, 64, 97, 19}},
      {"lblVersion", "Frame1", {104, 64, 236, 22}},
      {"Label3", "Frame1", {8, 88, 97, 19}},
      {"lblSerialNumber", "Frame1", {104, 88, 232, 22}},
      {"Picture1", "frmMain", {8, 116, 345, 13}},
      {"Pic", "frmMain", {12, 120, 337, 5}},
      {"Command4", "frmMain", {100, 136, 161, 33}},
      {"Command2", "frmMain", {8, 180, 345, 33}},
  };
  for (const Placed& p : layout) {
    const QWidget* w = child(p.name);
    // The assertion ends the test at a missing control, before the lines below go through the
    // pointer.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), p.pixels) << p.name;
    EXPECT_EQ(w->parentWidget()->objectName(), QLatin1String(p.parent)) << p.name;
  }

  EXPECT_EQ(text("Label4"), "Manufacturer");
  EXPECT_EQ(text("Label5"), "Product");
  EXPECT_EQ(text("Label2"), "Version");
  EXPECT_EQ(text("Label3"), "Serial Number");
  EXPECT_EQ(button("Command4")->text(), "Upgrade Firmware");
  EXPECT_EQ(button("Command2")->text(), "2. Load Firmware");
  EXPECT_TRUE(button("Command4")->font().bold());
  EXPECT_FALSE(button("Command2")->font().bold());
  EXPECT_DOUBLE_EQ(button("Command2")->font().pointSizeF(), 9.75);

  // isVisible() is true only while the window itself is shown, so the track being visible proves
  // that the strip is out of sight because it is hidden itself.
  EXPECT_FALSE(child("Pic")->isVisible());
  EXPECT_TRUE(child("Picture1")->isVisible());
  // The full width is not a pixel count: 5055 is 15 for each of the strip's 337 pixels.
  EXPECT_EQ(window->FullProgressWidth(), 5055);
  // Disabling a parent disables its children in Qt, so the labels in the frame are disabled with
  // it. The two buttons are children of the window and stay enabled.
  EXPECT_FALSE(child("Frame1")->isEnabled());
  EXPECT_TRUE(button("Command4")->isEnabled());
  EXPECT_TRUE(button("Command2")->isEnabled());
}

TEST_F(WindowTest, IsAFixedCentredWindowWithOnlyACloseBox) {
  load();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Firmware Update");
  // The layout's 219 pixels and the status band under them.
  EXPECT_EQ(window->size(), QSize(361, 240));
  // Equal limits are what keeps the user from resizing the window.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowIcon().isNull());

  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

  const QRect screen = window->screen()->availableGeometry();
  const QRect placed = window->geometry();
  // The free space on both sides may differ by one pixel, since an odd remainder cannot be halved:
  // on an area 800 pixels wide, 800 - 361 leaves 439, which is 219 and 220. QRect's right() and
  // bottom() lie one pixel inside the true edge, but they do so for both rectangles, so that
  // cancels out.
  EXPECT_LE(std::abs((placed.left() - screen.left()) - (screen.right() - placed.right())), 1);
  EXPECT_LE(std::abs((placed.top() - screen.top()) - (screen.bottom() - placed.bottom())), 1);
}

TEST_F(WindowTest, StripLiesOverTheTrackAndUnderNothing) {
  load();
  // children() runs from the bottom of the stack to its top.
  std::vector<QString> bottomUp;
  // Strip and track are siblings that overlap, so their order in the stack decides whether the
  // strip can be seen at all. Children with other names are passed over, and the test says nothing
  // about where those stand.
  for (const QObject* o : window->children()) {
    const QString name = o->objectName();
    if (name == "Pic" || name == "Command2" || name == "Command4" || name == "Frame1" ||
        name == "Picture1")
      bottomUp.push_back(name);
  }
  EXPECT_EQ(bottomUp, (std::vector<QString>{"Picture1", "Frame1", "Command4", "Command2", "Pic"}));
}

TEST_F(WindowTest, FocusStartsOnUpgradeAndTabSkipsTheHiddenStrip) {
  addBoard();
  load();
  EXPECT_EQ(window->focusWidget(), button("Command4"));
  // In a dialog, Enter presses a default or auto-default button even when the focus is elsewhere;
  // neither button here may be pressed that way.
  EXPECT_FALSE(button("Command4")->isDefault() || button("Command4")->autoDefault());
  EXPECT_FALSE(button("Command2")->isDefault() || button("Command2")->autoDefault());

  std::vector<QString> visited;
  // Each Tab goes to the widget that has the focus by then, so the loop walks the chain. Three
  // presses bring it back to Command4, which shows that the chain is closed and that Pic is not in
  // it.
  for (int i = 0; i < 3; ++i) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(window->focusWidget(), &tab);
    visited.push_back(window->focusWidget()->objectName());
  }
  EXPECT_EQ(visited, (std::vector<QString>{"Command2", "Picture1", "Command4"}));
}

// One start-up: arrange prepares the boards through the fixture, and labels are the four texts
// expected afterwards, in the order that the test reads them.
struct IdentityCase {
  const char* name;
  std::function<void(WindowTest&)> arrange;
  std::vector<QString> labels;  // lblManuf, lblProduct, lblVersion, lblSerialNumber
};

class IdentityTest : public WindowTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityTest, PanelShowsWhatWasRead) {
  // The board has to be arranged before load(), because the labels are compared straight after it
  // with no further step.
  GetParam().arrange(*this);
  load();
  const std::vector<QString> shown = {text("lblManuf"), text("lblProduct"), text("lblVersion"),
                                      text("lblSerialNumber")};
  EXPECT_EQ(shown, GetParam().labels);
  // This holds for all the cases: a failed string read or a foreign board leaves labels blank and
  // raises no message.
  EXPECT_TRUE(window->messages.empty());
}

// The space before each text is part of what the label shows. When the manufacturer string fails,
// the version goes blank with it, while product and serial number still appear. The names given
// here become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Boards, IdentityTest,
    ::testing::Values(
        IdentityCase{"NoBoard", [](WindowTest&) {}, {"", "", "", ""}},
        IdentityCase{"ExampleBoard",
                     [](WindowTest& self) { self.addBoard(); },
                     {" Example Boards", " Example Controller", " 1.14", " SIM-0001"}},
        IdentityCase{"ManufacturerReadFails",
                     [](WindowTest& self) { self.addBoard().failString[0] = true; },
                     {"", " Example Controller", "", " SIM-0001"}},
        IdentityCase{"BoardOfAnotherMaker",
                     [](WindowTest& self) {
                       sim::BoardConfig other;
                       // Flipping the low eight bits gives an ID that differs from the accepted
                       // one whatever that is; 0x1234 would become 0x12CB. The cast is there
                       // because the operator works on int.
                       other.identity.vendorId = static_cast<std::uint16_t>(
                           config::AcceptedVendorId ^ 0x00FF);
                       self.addBoard(other);
                     },
                     {"", "", "", ""}}),
    [](const ::testing::TestParamInfo<IdentityCase>& p) { return p.param.name; });

TEST_F(WindowTest, BoardThatMayNotBeOpenedIsNamedOnceWithTheFix) {
  sim::SimulatedBoard& board = addBoard();
  board.failOpen = ApiError::PermissionDenied;
  load();

  // front() on an empty vector is undefined, so a missing notice has to stop the test here. The
  // exact count also catches a notice given twice.
  ASSERT_EQ(window->messages.size(), 1u);
  const QString message = window->messages.front().text;
  EXPECT_TRUE(message.contains(QString::fromStdString(board.path()))) << message.toStdString();
  EXPECT_TRUE(message.contains("may not open")) << message.toStdString();
  EXPECT_TRUE(message.contains("udev rule")) << message.toStdString();
  EXPECT_TRUE(message.contains("unplug")) << message.toStdString();

  EXPECT_TRUE(text("lblManuf").isEmpty());
  EXPECT_FALSE(child("Pic")->isVisible());
  // The layout's 219 pixels and the status band under them.
  EXPECT_EQ(window->size(), QSize(361, 240));
}

// The notice's fix is the one the CLI gives for what the system says.
TEST_F(WindowTest, BoardThatMayNotBeOpenedGetsTheFixForWhatTheSystemSays) {
  sim::SimulatedBoard& board = addBoard();
  board.failOpen = ApiError::PermissionDenied;
  // This is what the system is taken to say about access, and it must be set before load(), during
  // which the notice is raised. The advice expected below is built from the same value.
  access = {"/etc/udev/rules.d/70-hidfw.rules", "bench", false, false};
  load();

  ASSERT_EQ(window->messages.size(), 1u);
  const std::string message = window->messages.front().text.toStdString();
  EXPECT_NE(message.find(openFailureAdvice({ApiError::PermissionDenied, 13, {}, {}}, access)),
            std::string::npos)
      << message;
  // find() reports an empty text at position 0, so the check above would pass for empty advice.
  // These literals demand that the rule's path and the user's name really reach the notice.
  EXPECT_NE(message.find("The udev rule /etc/udev/rules.d/70-hidfw.rules"), std::string::npos)
      << message;
  EXPECT_NE(message.find("'sudo adduser bench plugdev'"), std::string::npos) << message;
}

// An I/O error is the counterpart to the denied permission above: the open fails as well, but no
// notice follows.
TEST_F(WindowTest, BoardThatFailsToOpenForAnotherReasonIsNotMentioned) {
  addBoard().failOpen = ApiError::Io;
  load();
  EXPECT_TRUE(window->messages.empty());
}

TEST_F(WindowTest, ClosingClosesBothHandlesTheReportDeviceFirstAndOnlyOnce) {
  addBoard();
  load();
  ASSERT_NE(window->state().board.reportDevice(), nullptr);
  ASSERT_NE(window->state().board.stringDevice(), nullptr);
  // The IDs are taken while both handles are open, to be compared with the recorded calls once the
  // window has closed them.
  const sim::HandleId device = platform.idOf(*window->state().board.reportDevice());
  const sim::HandleId overlapped = platform.idOf(*window->state().board.stringDevice());

  EXPECT_TRUE(window->close());
  // The second close must find nothing left to do. A repeated Close call would make the list below
  // longer than two, and one on a dead handle would count as a stale use.
  window->close();

  std::vector<sim::HandleId> closed;
  for (const sim::PlatformCall& call : platform.calls())
    if (call.kind == CallKind::Close) closed.push_back(call.handle);
  // Comparing whole vectors checks the order and the number of Close calls at once.
  EXPECT_EQ(closed, (std::vector<sim::HandleId>{device, overlapped}));
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  EXPECT_TRUE(window->adviceOnLeaving().isEmpty());
}

TEST_F(WindowTest, ClosingWithoutABoardClosesNothingAndSaysNothing) {
  load();
  EXPECT_TRUE(window->close());
  EXPECT_EQ(calls(CallKind::Close), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_TRUE(window->messages.empty());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

// The captions are drawn in the font that the system resolves for the one asked for, which is
// the one the package depends on; each must fit its fixed box whole.
TEST_F(WindowTest, EveryCaptionFitsItsControlInTheFontActuallyUsed) {
  load();
  struct Caption {
    const char* name;
    int margin;  // what the control's frame takes from each side
  };
  // The margin comes from the style in use and is taken off both sides: with a margin of 6,
  // Command4 would have 161 - 12 = 149 pixels for its caption. Labels give up nothing.
  const int buttonMargin = window->style()->pixelMetric(QStyle::PM_ButtonMargin);
  const Caption captions[] = {{"Label4", 0},   {"Label5", 0},   {"Label2", 0},
                              {"Label3", 0},   {"Command4", buttonMargin},
                              {"Command2", buttonMargin}};
  for (const Caption& c : captions) {
    const QWidget* control = child(c.name);
    ASSERT_NE(control, nullptr);
    // Labels and buttons share no text() method in a common base class, but both have the "text"
    // property.
    const QString caption = control->property("text").toString();
    const QFontInfo resolved(control->font());
    // Qt silently puts another family in place of one that is not installed. QFontInfo names the
    // font really used, so a substitution fails here instead of going unnoticed in the
    // measurements.
    EXPECT_EQ(resolved.family().toStdString(), control->font().families().front().toStdString())
        << c.name;
    const QFontMetrics metrics(control->font());
    // The advance is where the next character would start, and the bounding box is what gets
    // painted. Either can be the wider one, so the larger must fit.
    const int width = std::max(metrics.horizontalAdvance(caption),
                               metrics.boundingRect(caption).width());
    EXPECT_LE(width, control->width() - 2 * c.margin)
        << c.name << " \"" << caption.toStdString() << "\" in " << resolved.family().toStdString()
        << " " << resolved.pointSizeF() << " pt";
    EXPECT_LE(metrics.height(), control->height()) << c.name;
  }
}

}  // namespace
}  // namespace hidfw::testing
