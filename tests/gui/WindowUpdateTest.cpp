// The two buttons driving the update flows on the simulated board: what the window shows while
// they run, how they end, and closing the window or signalling the process in the middle of one.

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "WindowTestSupport.h"
#include "app/StopSignals.h"
#include "hidfw/BuildConfig.h"
#include "os/ProgramFolder.h"
#include "sim/SampleImages.h"
#include "update/Messages.h"

namespace hidfw::testing {
namespace {

using sim::CallKind;

// Runs `f` each time the window lets its events through, for as long as it lives.
class WhileEventsRun {
 public:
  explicit WhileEventsRun(std::function<void()> f) {
    QObject::connect(&m_timer, &QTimer::timeout, std::move(f));
    m_timer.start(0);
  }

 private:
  QTimer m_timer;
};

// What the window showed at one moment while a flow ran.
struct Seen {
  std::size_t recordsReceived;
  bool stripVisible;
  int stripWidth;
  QString upgradeCaption;
  bool upgradeEnabled;
  bool loadEnabled;
};

class UpdateTest : public WindowTest {
 public:
  Seen now(const sim::SimulatedBoard& board) const {
    return {board.imageReportsSinceAppearance(), child("Pic")->isVisible(), child("Pic")->width(),
            button("Command4")->text(), button("Command4")->isEnabled(),
            button("Command2")->isEnabled()};
  }

  // Closes the window the first time it lets its events through once the board got a report
  // (the first record, or the loader command).
  void closeAtTheFirstChance() {
    m_closer = std::make_unique<WhileEventsRun>([this, closed = false]() mutable {
      if (closed || calls(CallKind::Send) == 0) return;
      closed = true;
      window->close();
    });
  }

  void expectEverythingClosedOnce() const {
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(calls(CallKind::Close), 2u);
    EXPECT_EQ(platform.staleHandleUses(), 0u);
  }

  static std::vector<std::uint8_t> tail(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {bytes.end() - static_cast<std::ptrdiff_t>(std::min(n, bytes.size())), bytes.end()};
  }

 private:
  std::unique_ptr<WhileEventsRun> m_closer;
};

TEST_F(UpdateTest, WithoutABoardBothButtonsAreDisabledAndTheStatusLineSaysSo) {
  writeImage(5);
  load();
  button("Command2")->click();
  button("Command4")->click();
  runFlow();

  EXPECT_EQ(calls(CallKind::Send), 0u);
  EXPECT_EQ(calls(CallKind::List), 1u);  // the start-up's discovery only
  EXPECT_TRUE(window->messages.empty());
  EXPECT_EQ(button("Command4")->text(), "Upgrade Firmware");
  EXPECT_FALSE(button("Command4")->isEnabled());
  EXPECT_FALSE(button("Command2")->isEnabled());
  EXPECT_EQ(text("lblStatus"), "No board found. Plug one in.");
  EXPECT_FALSE(child("Pic")->isVisible());
  EXPECT_TRUE(window->isVisible());
}

// The window's own looks: a board plugged in after start-up is taken at the system's notice.
TEST_F(UpdateTest, ABoardPluggedInLaterIsShownAndTheButtonsEnabled) {
  writeImage(5);
  looking = true;
  load();
  EXPECT_EQ(text("lblStatus"), "No board found. Plug one in.");
  EXPECT_EQ(text("lblSerialNumber"), "");
  EXPECT_EQ(window->watching, std::vector<bool>{true});

  addBoard();
  window->devicesChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(text("lblSerialNumber"), " SIM-0001");
  EXPECT_TRUE(text("lblStatus").startsWith("Image: VELTRO.bin, 5 records, SHA-256 "))
      << text("lblStatus").toStdString();
  EXPECT_TRUE(button("Command4")->isEnabled());
  EXPECT_TRUE(button("Command2")->isEnabled());
}

TEST_F(UpdateTest, LoadStreamsTheImageWithTheStripGrowingAndCloses) {
  sim::SimulatedBoard& board = addBoard();
  const std::size_t records = 50;
  const std::vector<std::uint8_t> image = writeImage(records);
  load();

  std::vector<Seen> seen;
  {
    WhileEventsRun watch([&] {
      // From the first report on (before it, the window was checking the image).
      if (board.imageReportsSinceAppearance() > 0) seen.push_back(now(board));
    });
    button("Command2")->click();
    runFlow();
  }

  EXPECT_EQ(board.receivedImage(), image);
  ASSERT_FALSE(seen.empty());
  for (const Seen& s : seen) {
    ASSERT_GE(s.recordsReceived, 1u);
    EXPECT_TRUE(s.stripVisible);
    EXPECT_EQ(s.stripWidth,
              std::lround(337.0 * static_cast<double>(s.recordsReceived) / records))
        << "after " << s.recordsReceived << " records";
    EXPECT_FALSE(s.loadEnabled);
    EXPECT_FALSE(s.upgradeEnabled);
    EXPECT_EQ(s.upgradeCaption, "Upgrade Firmware");
  }
  EXPECT_EQ(child("Pic")->width(), 337);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->messages.empty());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

struct RefusedReportCase {
  const char* name;
  std::size_t refused;   // the report the board refuses
  bool upgradeOffered;   // whether "Upgrade Firmware" may be used again
  const char* advice;
};

class RefusedReportTest : public UpdateTest,
                          public ::testing::WithParamInterface<RefusedReportCase> {};

TEST_P(RefusedReportTest, SaysWhatToDoKeepsTheBoardOpenAndLetsTheUserRetry) {
  sim::SimulatedBoard& board = addBoard();
  board.failReport = GetParam().refused;
  const std::vector<std::uint8_t> image = writeImage(10);
  load();
  button("Command2")->click();
  runFlow();

  ASSERT_EQ(window->messages.size(), 1u);
  const QString message = window->messages.front().text;
  EXPECT_EQ(window->messages.front().icon, QMessageBox::Warning);
  EXPECT_TRUE(message.contains(GetParam().advice)) << message.toStdString();
  EXPECT_TRUE(message.contains("\"2. Load Firmware\"")) << message.toStdString();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(button("Command2")->isEnabled());
  EXPECT_EQ(button("Command4")->isEnabled(), GetParam().upgradeOffered);
  EXPECT_EQ(button("Command4")->text(), "Upgrade Firmware");
  EXPECT_TRUE(window->state().isOpen());
  EXPECT_EQ(platform.openHandleCount(), 2u);

  board.failReport.reset();
  button("Command2")->click();
  runFlow();
  EXPECT_EQ(tail(board.receivedImage(), image.size()), image);
  EXPECT_FALSE(window->isVisible());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  EXPECT_TRUE(window->adviceOnLeaving().isEmpty());
}

TEST_F(UpdateTest, ClosedAfterARefusedReportEndsSayingTheBoardIsUnfinished) {
  sim::SimulatedBoard& board = addBoard();
  board.failReport = 4;
  writeImage(10);
  load();
  button("Command2")->click();
  runFlow();
  ASSERT_EQ(board.imageReportsSinceAppearance(), 3u);

  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
  EXPECT_TRUE(window->adviceOnLeaving().contains("does not hold a complete firmware image"))
      << window->adviceOnLeaving().toStdString();
  expectEverythingClosedOnce();
}

INSTANTIATE_TEST_SUITE_P(
    Reports, RefusedReportTest,
    ::testing::Values(
        RefusedReportCase{"First", 1, true, "Nothing was written to the board."},
        RefusedReportCase{"Later", 4, false,
                          "The board is partly written: it does not hold a complete firmware "
                          "image"}),
    [](const ::testing::TestParamInfo<RefusedReportCase>& p) { return p.param.name; });

struct StopCase {
  const char* name;
  bool stop;
  std::size_t recordsSent;
};

class CloseDuringTransferTest : public UpdateTest,
                                public ::testing::WithParamInterface<StopCase> {};

TEST_P(CloseDuringTransferTest, AsksAndStopsBeforeTheNextReportOnlyWhenTold) {
  sim::SimulatedBoard& board = addBoard();
  writeImage(10);
  load();
  window->stopAnswer = GetParam().stop;
  closeAtTheFirstChance();  // after the first report
  button("Command2")->click();
  runFlow();

  ASSERT_EQ(window->questions.size(), 1u);
  EXPECT_TRUE(window->questions.front().contains("partly written"))
      << window->questions.front().toStdString();
  EXPECT_EQ(board.imageReportsSinceAppearance(), GetParam().recordsSent);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->messages.empty());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(),
            GetParam().stop ? WindowExit::BoardUnfinished : WindowExit::Ok);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringTransferTest,
                         ::testing::Values(StopCase{"Yes", true, 1}, StopCase{"No", false, 10}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return p.param.name; });

TEST_F(UpdateTest, UpgradeRestartsTheBoardSendsTheImageAndCloses) {
  sim::SimulatedBoard& board = addBoard();
  const std::vector<std::uint8_t> image = writeImage(20);
  load();

  std::vector<Seen> seen;
  {
    WhileEventsRun watch([&] { seen.push_back(now(board)); });
    button("Command4")->click();
    runFlow();
  }

  ASSERT_FALSE(board.reports().empty());
  const std::vector<std::uint8_t>& command = board.reports().front().bytes;
  EXPECT_TRUE(std::equal(config::LoaderSignature.begin(), config::LoaderSignature.end(),
                         command.begin() + 1));
  EXPECT_TRUE(board.inLoader());
  EXPECT_EQ(board.appearances(), 2);
  EXPECT_EQ(board.receivedImage(), image);

  // Seen both while waiting for the board and while sending to it.
  ASSERT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return !s.stripVisible; }));
  ASSERT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.stripVisible; }));
  for (const Seen& s : seen) {
    EXPECT_EQ(s.upgradeCaption, "Please wait...");
    EXPECT_FALSE(s.upgradeEnabled);
    EXPECT_FALSE(s.loadEnabled);
  }
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->messages.empty());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

TEST_F(UpdateTest, UpgradeWhoseBoardNeverReturnsSaysSoAndOffersOnlyTheLoad) {
  sim::BoardConfig neverBack;
  neverBack.loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
  sim::SimulatedBoard& board = addBoard(neverBack);
  writeImage(20);
  UpgradeOptions options = quickOptions();
  options.waitTimeout = std::chrono::milliseconds(50);
  load(options);
  button("Command4")->click();
  runFlow();

  ASSERT_EQ(window->messages.size(), 1u);
  const QString message = window->messages.front().text;
  EXPECT_TRUE(message.contains("did not come back")) << message.toStdString();
  EXPECT_TRUE(message.contains("restart the program")) << message.toStdString();
  EXPECT_EQ(board.imageReportsSinceAppearance(), 0u);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(button("Command2")->isEnabled());
  EXPECT_FALSE(button("Command4")->isEnabled());
  EXPECT_EQ(button("Command4")->text(), "Upgrade Firmware");

  // Closed now, it leaves a board that may be waiting in its loader.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
  EXPECT_TRUE(window->adviceOnLeaving().contains("\"2. Load Firmware\""))
      << window->adviceOnLeaving().toStdString();
}

// Closing in the wait after the loader command asks first, with what stopping would leave: the
// board restarts into its loader and stays there.
class CloseDuringWaitTest : public UpdateTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CloseDuringWaitTest, AsksWhatTheBoardIsDoingAndStopsOnlyWhenTold) {
  sim::SimulatedBoard& board = addBoard();
  const std::vector<std::uint8_t> image = writeImage(20);
  load();
  window->stopAnswer = GetParam().stop;
  closeAtTheFirstChance();  // during the first pause after the loader command
  button("Command4")->click();
  runFlow();

  ASSERT_EQ(window->questions.size(), 1u);
  EXPECT_TRUE(window->questions.front().contains(QString::fromStdString(
      boardConditionText(BoardCondition::LoaderRequested) +
      " \"2. Load Firmware\" finishes the update.")))
      << window->questions.front().toStdString();
  EXPECT_EQ(board.imageReportsSinceAppearance(), GetParam().recordsSent);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  if (GetParam().stop) {
    EXPECT_EQ(board.reports().size(), 1u);  // the loader command only
    expectEverythingClosedOnce();
    // Before it closed, the window said where the board is and what finishes the job.
    ASSERT_EQ(window->messages.size(), 1u);
    const QString message = window->messages.front().text;
    EXPECT_TRUE(message.contains("waiting in its loader")) << message.toStdString();
    EXPECT_TRUE(message.contains("start the program again")) << message.toStdString();
    EXPECT_TRUE(message.contains("\"2. Load Firmware\"")) << message.toStdString();
    EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
  } else {
    EXPECT_EQ(board.receivedImage(), image);
    EXPECT_EQ(calls(CallKind::Close), 4u);  // before the restart and after the transfer
    EXPECT_TRUE(window->messages.empty());
    EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringWaitTest,
                         ::testing::Values(StopCase{"Yes", true, 0}, StopCase{"No", false, 20}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return p.param.name; });

// The window steps the job from its own event loop: between every two reports it handles what
// is pending, and what it handles runs from the top of the stack, never from inside the flow.
TEST_F(UpdateTest, AnswersEventsBetweenEveryTwoReportsWithNothingNestedOnTheStack) {
  sim::SimulatedBoard& board = addBoard();
  const std::size_t records = 2000;
  const std::vector<std::uint8_t> image = writeImage(records);
  load();

  std::vector<std::size_t> receivedWhenHandled;
  std::size_t insideAStep = 0;
  std::size_t inANestedLoop = 0;
  {
    WhileEventsRun watch([&] {
      receivedWhenHandled.push_back(board.imageReportsSinceAppearance());
      if (window->stepping) ++insideAStep;
      if (QThread::currentThread()->loopLevel() != 0) ++inANestedLoop;
    });
    button("Command2")->click();
    EXPECT_EQ(calls(CallKind::Send), 0u) << "the click ran the flow instead of starting it";
    EXPECT_TRUE(window->flowRunning());
    runFlow();
  }

  EXPECT_EQ(board.receivedImage(), image);
  EXPECT_EQ(insideAStep, 0u);
  EXPECT_EQ(inANestedLoop, 0u);
  ASSERT_FALSE(receivedWhenHandled.empty());
  EXPECT_EQ(receivedWhenHandled.front(), 0u);
  for (std::size_t i = 1; i < receivedWhenHandled.size(); ++i)
    ASSERT_LE(receivedWhenHandled[i] - receivedWhenHandled[i - 1], 1u)
        << "two reports went out with nothing handled between them, after "
        << receivedWhenHandled[i - 1];
  EXPECT_EQ(receivedWhenHandled.back(), records);
  expectEverythingClosedOnce();
}

// The window waits by the job's wake times and no more: each discovery of the wait is due one
// poll interval after the end of the previous one (after the closing, for the first), on the
// window's clock, which the test moves on only to the wake time the window names.
TEST_F(UpdateTest, WaitsUntilTheJobsWakeTimesAndDiscoversOncePerInterval) {
  using namespace std::chrono_literals;
  sim::BoardConfig config;
  config.leaveDelay = Clock::Duration::zero();
  config.returnDelay = 40ms;
  sim::SimulatedBoard& board = platform.addBoard(config);
  platform.listLatency = 2ms;  // a discovery takes time: the interval counts from its end
  const std::vector<std::uint8_t> image = writeImage(5);
  UpgradeOptions options = quickOptions();
  options.pollInterval = 5ms;
  load(options);
  button("Command4")->click();
  runFlow();
  ASSERT_EQ(board.receivedImage(), image);

  const std::vector<sim::PlatformCall>& log = platform.calls();
  const auto closed = std::find_if(log.begin(), log.end(), [](const sim::PlatformCall& c) {
    return c.kind == CallKind::Close;
  });
  ASSERT_NE(closed, log.end());
  std::vector<Clock::Duration> discoveriesEnded;
  for (auto c = closed; c != log.end(); ++c)
    if (c->kind == CallKind::List) discoveriesEnded.push_back(c->at);
  ASSERT_GE(discoveriesEnded.size(), 5u);  // the board is back 40 ms after the command
  // The second handle closes at the same time as the first: the simulated close takes none.
  EXPECT_EQ(discoveriesEnded.front(), closed->at + options.pollInterval + platform.listLatency);
  for (std::size_t i = 1; i < discoveriesEnded.size(); ++i)
    EXPECT_EQ(discoveriesEnded[i] - discoveriesEnded[i - 1],
              options.pollInterval + platform.listLatency)
        << "discovery " << i + 1;
}

// The window watches the system's notices for as long as an upgrade runs, and each one makes the
// wait look again at once, between its own looks, which go on as they were.
TEST_F(UpdateTest, UpgradeLooksAgainAtTheSystemsNoticeBetweenItsLooks) {
  using namespace std::chrono_literals;
  sim::BoardConfig config;
  config.leaveDelay = 1ms;
  config.returnDelay = 12ms;  // between two looks
  sim::SimulatedBoard& board = platform.addBoard(config);
  const std::vector<std::uint8_t> image = writeImage(5);
  UpgradeOptions options = quickOptions();
  options.pollInterval = 5ms;
  load(options);
  const std::unique_ptr<DeviceChanges> changes = platform.watchChanges();
  button("Command4")->click();
  // The program's event loop, with the notices its thread of notices would pass on: waiting for
  // one moves the manual clock on to it, or to the window's next step.
  for (std::size_t turn = 0; window->flowRunning(); ++turn) {
    ASSERT_LT(turn, 1'000'000u) << "the flow never ended";
    if (const std::optional<Clock::Duration> wake = window->wakeTime(); wake && *wake > clock.now())
      if (changes->waitFor(*wake - clock.now())) window->devicesChanged();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }

  ASSERT_EQ(board.receivedImage(), image);
  EXPECT_EQ(window->watching, (std::vector<bool>{true, false}));
  const std::vector<sim::PlatformCall>& log = platform.calls();
  const auto closed = std::find_if(log.begin(), log.end(), [](const sim::PlatformCall& c) {
    return c.kind == CallKind::Close;
  });
  ASSERT_NE(closed, log.end());
  std::vector<Clock::Duration> looks;
  for (auto c = closed; c != log.end(); ++c)
    if (c->kind == CallKind::List) looks.push_back(c->at - closed->at);
  // Gone at 1 ms and back at 13 ms, each seen at its notice; the looks at 5 and 10 ms kept.
  EXPECT_EQ(looks, (std::vector<Clock::Duration>{1ms, 5ms, 10ms, 13ms}));
}

// The stop question in the window's own box: window-modal, opened without a loop of its own, the
// flow held until it is answered.
struct BoxCase {
  const char* name;
  const char* button;  // "Command2" (closed after the first record) or "Command4" (in the wait)
  QMessageBox::StandardButton answer;
};

class StopQuestionBoxTest : public UpdateTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(StopQuestionBoxTest, IsWindowModalHoldsTheFlowAndItsAnswerDecides) {
  const BoxCase& c = GetParam();
  const bool inTheWait = std::string(c.button) == "Command4";
  const bool stop = c.answer == QMessageBox::Yes;
  sim::SimulatedBoard& board = addBoard();
  const std::size_t records = 20;
  const std::vector<std::uint8_t> image = writeImage(records);
  load();

  struct Asked {
    bool shown = false;
    Qt::WindowModality modality = Qt::NonModal;
    int nestedLoops = -1;
    std::size_t reports = 0;
  } asked;
  window->whileAsking = [&] {
    auto* box = window->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    asked = {box->isVisible(), box->windowModality(), QThread::currentThread()->loopLevel(),
             board.reports().size()};
    box->button(c.answer)->click();
  };
  closeAtTheFirstChance();
  button(c.button)->click();
  runFlow();

  ASSERT_EQ(window->questions.size(), 1u);
  EXPECT_TRUE(window->questions.front().contains(inTheWait ? "restart into its loader"
                                                           : "partly written"))
      << window->questions.front().toStdString();
  EXPECT_TRUE(asked.shown);
  EXPECT_EQ(asked.modality, Qt::WindowModal);
  EXPECT_EQ(asked.nestedLoops, 0);
  EXPECT_EQ(asked.reports, 1u) << "the loader command, or the first record, and no more";
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  if (stop) {
    EXPECT_EQ(board.reports().size(), 1u) << "Yes stops before the next report or discovery";
    EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
    // Stopped in the wait, the window says where the board was left before it closes.
    EXPECT_EQ(window->messages.size(), inTheWait ? 1u : 0u);
  } else {
    EXPECT_EQ(board.receivedImage(), image);
    EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
    EXPECT_TRUE(window->messages.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StopQuestionBoxTest,
    ::testing::Values(BoxCase{"TransferYes", "Command2", QMessageBox::Yes},
                      BoxCase{"TransferNo", "Command2", QMessageBox::No},
                      BoxCase{"WaitYes", "Command4", QMessageBox::Yes},
                      BoxCase{"WaitNo", "Command4", QMessageBox::No}),
    [](const ::testing::TestParamInfo<BoxCase>& p) { return p.param.name; });

// A board that refuses the loader command and is found again at once never restarted: the image
// still goes to it, and the window says so before it closes instead of closing as if all went as
// planned.
TEST_F(UpdateTest, UpgradeOfABoardThatNeverRestartedSaysSoBeforeClosing) {
  sim::BoardConfig stays;
  stays.loaderBehaviour = sim::LoaderBehaviour::Ignore;
  stays.loaderRequestReportsFailure = true;
  sim::SimulatedBoard& board = addBoard(stays);
  const std::vector<std::uint8_t> image = writeImage(20);
  load();
  button("Command4")->click();
  runFlow();

  EXPECT_EQ(board.receivedImage(), image);
  EXPECT_FALSE(board.inLoader());
  ASSERT_EQ(window->messages.size(), 1u);
  const QString message = window->messages.front().text;
  EXPECT_EQ(window->messages.front().icon, QMessageBox::Information);
  EXPECT_TRUE(message.contains("did not take the command to restart into its loader"))
      << message.toStdString();
  EXPECT_TRUE(message.contains("without restarting")) << message.toStdString();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

// The installed window looks in the core's default folders, in their order: an image in the
// user's own folder is found when the program's folder has none.
TEST_F(UpdateTest, InstalledWindowFindsTheImageInTheUsersFolder) {
  const std::filesystem::path dataHome = folder() / "data";
  std::filesystem::create_directories(dataHome / "hidfw");
  const std::vector<std::uint8_t> image = sim::sampleImageBytes(12, 0x33);
  std::ofstream(dataHome / "hidfw" / PrimaryImageName, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  ASSERT_FALSE(std::filesystem::exists(programFolder() / PrimaryImageName));
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  const ImageChoice installed = frmMain::installedImages();
  if (saved)
    ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");

  sim::SimulatedBoard& board = addBoard();
  window = std::make_unique<TestWindow>(platform, installed, AcceptedDevices{}, clock,
                                        quickOptions());
  window->setEnding(ending);
  window->Load();
  button("Command2")->click();
  runFlow();

  EXPECT_EQ(board.receivedImage(), image);
  EXPECT_TRUE(window->messages.empty());
  EXPECT_FALSE(window->isVisible());
}

class MissingImageTest : public UpdateTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingImageTest, LeavesTheBoardAloneAndSaysSo) {
  sim::SimulatedBoard& board = addBoard();
  load();
  button(GetParam())->click();
  runFlow();

  ASSERT_EQ(window->messages.size(), 1u);
  const QString message = window->messages.front().text;
  EXPECT_TRUE(message.contains(QString::fromStdString(PrimaryImageName))) << message.toStdString();
  EXPECT_TRUE(message.contains("The board was left as it was.")) << message.toStdString();
  EXPECT_TRUE(board.reports().empty());
  EXPECT_TRUE(std::filesystem::is_empty(folder()));
  EXPECT_EQ(button("Command4")->text(), "Upgrade Firmware");
  EXPECT_TRUE(button("Command4")->isEnabled());
  EXPECT_TRUE(button("Command2")->isEnabled());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->state().isOpen());
}

INSTANTIATE_TEST_SUITE_P(Buttons, MissingImageTest, ::testing::Values("Command2", "Command4"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

// SIGINT, SIGTERM and SIGHUP sent to the process, as a terminal, a session's end or `kill` would.
class SignalTest : public UpdateTest, public ::testing::WithParamInterface<int> {
 public:
  TestWindow& loadWatchingSignals() {
    TestWindow& w = load();
    QObject::connect(&stopSignals, &StopSignals::received, &w, &frmMain::requestEnd);
    return w;
  }
  void sendSignal() { ::kill(::getpid(), GetParam()); }

  StopSignals stopSignals;
};

TEST_P(SignalTest, DuringATransferStopsBetweenReportsWithoutAskingAndEndsUnfinished) {
  ASSERT_TRUE(stopSignals.installed());
  sim::SimulatedBoard& board = addBoard();
  const std::size_t records = 50;
  const std::vector<std::uint8_t> image = writeImage(records);
  loadWatchingSignals();
  bool sent = false;
  {
    WhileEventsRun afterTheFirstReport([&] {
      if (!sent && board.imageReportsSinceAppearance() >= 1) {
        sent = true;
        sendSignal();
      }
    });
    button("Command2")->click();
    runFlow();
  }

  ASSERT_TRUE(sent);
  const std::vector<std::uint8_t> received = board.receivedImage();
  EXPECT_GE(received.size(), ImageRecordSize);
  EXPECT_LT(received.size(), image.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), image.begin()))
      << "the board got something other than the image's start";
  EXPECT_TRUE(window->questions.empty());
  EXPECT_TRUE(window->messages.empty());
  EXPECT_FALSE(window->isVisible());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
}

TEST_P(SignalTest, DuringTheWaitStopsWithoutAskingOrWaitingForAnAnswer) {
  sim::SimulatedBoard& board = addBoard();
  writeImage(20);
  loadWatchingSignals();
  bool sent = false;
  {
    WhileEventsRun inTheFirstPause([&] {
      if (sent || calls(CallKind::Send) == 0) return;  // once the loader command went out
      sendSignal();
      sent = true;
    });
    button("Command4")->click();
    runFlow();
  }

  EXPECT_EQ(board.reports().size(), 1u);  // the loader command only
  EXPECT_TRUE(window->questions.empty());
  EXPECT_TRUE(window->messages.empty());
  EXPECT_FALSE(window->isVisible());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
  EXPECT_TRUE(window->adviceOnLeaving().contains("waiting in its loader"))
      << window->adviceOnLeaving().toStdString();
}

TEST_P(SignalTest, WhileTheQuestionIsOpenAnswersItWithYes) {
  sim::SimulatedBoard& board = addBoard();
  writeImage(20);
  loadWatchingSignals();
  window->whileAsking = [this] { sendSignal(); };
  closeAtTheFirstChance();  // after the first report
  button("Command2")->click();
  runFlow();

  ASSERT_EQ(window->questions.size(), 1u);
  EXPECT_EQ(board.imageReportsSinceAppearance(), 1u);
  EXPECT_FALSE(window->isVisible());
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
}

TEST_P(SignalTest, OutsideAFlowClosesTheWindowAsTheCloseBoxWould) {
  addBoard();
  writeImage(20);
  loadWatchingSignals();
  sendSignal();
  for (int round = 0; round < 100 && window->isVisible(); ++round)
    QCoreApplication::processEvents();

  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(calls(CallKind::Send), 0u);
  expectEverythingClosedOnce();
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(sigabbrev_np(p.param));
                         });

}  // namespace
}  // namespace hidfw::testing
