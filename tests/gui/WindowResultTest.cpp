// The window's own ending: once a flow has ended it stays, with the result in place of the
// buttons and a Close button that has the focus, until the user closes it.

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "WindowTestSupport.h"
#include "app/ExitStatus.h"

namespace hidfw::testing {
namespace {

constexpr std::size_t Records = 12;

class ResultTest : public WindowTest {
 public:
  ResultTest() { ending = WindowEnding::ShowResult; }

  QString result() const { return text("lblResult"); }
  void press(Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window->focusWidget(), &event);
    QCoreApplication::processEvents();
  }
};

struct Closing {
  const char* name;
  std::function<void(ResultTest&)> close;
};

class DoneResult : public ResultTest, public ::testing::WithParamInterface<Closing> {};

TEST_P(DoneResult, NamesTheBoardAndTheImageAndClosesFromTheFocusedCloseButton) {
  sim::SimulatedBoard& board = addBoard();
  const std::vector<std::uint8_t> image = writeImage(Records);
  load();
  button("Command2")->click();
  runFlow();

  EXPECT_EQ(board.receivedImage(), image);
  ASSERT_TRUE(window->isVisible());
  EXPECT_TRUE(window->messages.empty());
  EXPECT_TRUE(child("lblResult")->isVisible());
  EXPECT_TRUE(result().startsWith(QStringLiteral("Done. The board SIM-0001 took VELTRO.bin (12 "
                                                 "records) in ")))
      << result().toStdString();
  EXPECT_TRUE(result().endsWith(QStringLiteral(".\nYou can unplug the board.")))
      << result().toStdString();
  EXPECT_EQ(text("lblStatus"), "");
  // In place of the buttons.
  EXPECT_FALSE(button("Command4")->isVisible());
  EXPECT_FALSE(button("Command2")->isVisible());
  EXPECT_EQ(window->focusWidget(), button("cmdClose"));
  EXPECT_TRUE(button("cmdClose")->isDefault());
  EXPECT_EQ(button("cmdClose")->text(), "Close");

  GetParam().close(*this);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Closes, DoneResult,
    ::testing::Values(Closing{"Click", [](ResultTest& w) { w.button("cmdClose")->click(); }},
                      Closing{"Enter", [](ResultTest& w) { w.press(Qt::Key_Return); }},
                      Closing{"Escape", [](ResultTest& w) { w.press(Qt::Key_Escape); }}),
    [](const auto& c) { return std::string(c.param.name); });

// A failure says what happened and what to do, as the flow words it, and keeps "2. Load Firmware"
// under Close; loading again brings the buttons back.
TEST_F(ResultTest, FailureSaysWhatToDoAndKeepsLoadBesideClose) {
  sim::SimulatedBoard& board = addBoard();
  const std::vector<std::uint8_t> image = writeImage(Records);
  board.failReport = Records / 2;
  load();
  button("Command2")->click();
  runFlow();

  ASSERT_TRUE(window->isVisible());
  EXPECT_TRUE(window->messages.empty());
  EXPECT_TRUE(result().contains(QStringLiteral("Click \"2. Load Firmware\" to try again")))
      << result().toStdString();
  EXPECT_EQ(window->focusWidget(), button("cmdClose"));
  EXPECT_FALSE(button("Command4")->isVisible());
  EXPECT_TRUE(button("Command2")->isVisible());
  EXPECT_TRUE(button("Command2")->isEnabled());
  // Both fit in the window.
  EXPECT_LE(button("Command2")->geometry().bottom(), child("lblStatus")->geometry().top());
  EXPECT_LE(child("lblStatus")->geometry().bottom(), window->height());
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);

  board.failReport.reset();
  button("Command2")->click();
  EXPECT_FALSE(child("lblResult")->isVisible());
  EXPECT_TRUE(button("Command4")->isVisible());
  runFlow();
  EXPECT_TRUE(result().contains(QStringLiteral("You can unplug the board.")));
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

}  // namespace
}  // namespace hidfw::testing
