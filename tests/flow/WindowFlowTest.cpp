// The main window's flow (app/common/WindowFlow.h) with no toolkit: a recording WindowView and
// the simulated board on a manual clock, driven as a window's event loop drives it. A turn runs
// the one step that is due, after moving the clock by the delay the flow asked for; a message is
// dismissed on the turn after it was put up, and a close comes back to closeRequested() there.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/common/WindowFlow.h"
#include "app/common/WindowLayout.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/Messages.h"
#include "update/TraceHeader.h"

namespace hidfw::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t Records = 60;

struct Message {
  MessageKind kind;
  std::string text;
  bool thenClose;
};

// What the flow asked of its window, and nothing more: no call here returns into the flow.
// A manual clock that also keeps the time slept on it: a window's flow never sleeps.
class WindowClock final : public Clock {
 public:
  Duration now() const override { return m_now; }
  void sleepFor(Duration d) override {
    m_now += d;
    slept += d;
  }
  void advance(Duration d) { m_now += d; }
  Duration slept{0};

 private:
  Duration m_now{0};
};

class RecordingView final : public WindowView {
 public:
  std::optional<Clock::Duration> due;  // the step the flow asked for, not yet run
  std::string upgradeCaption;
  bool upgradeEnabled = true;
  bool loadEnabled = true;
  bool stripShown = false;
  std::vector<float> stripWidths;
  std::vector<std::string> questions;
  std::vector<Message> messages;
  std::size_t messagesShown = 0;  // the ones before are dismissed
  bool closeAsked = false;
  int yesInTheUsersPlace = 0;
  std::vector<std::string> statuses;  // what the status line said, in turn
  std::optional<std::string> result;  // the result shown in place of the buttons
  bool resultLoadEnabled = false;
  std::vector<DeviceIdentity> identities;  // shown after start-up
  std::vector<bool> watching;

  void scheduleStep(Clock::Duration delay) override { due = delay; }
  void cancelStep() override { due.reset(); }
  void setButtons(std::string_view caption, bool upgrade, bool load) override {
    result.reset();
    upgradeCaption = caption;
    upgradeEnabled = upgrade;
    loadEnabled = load;
  }
  void setStatus(const std::string& text) override { statuses.push_back(text); }
  void showResult(const std::string& text, bool load) override {
    result = text;
    resultLoadEnabled = load;
  }
  void showIdentity(const DeviceIdentity& identity) override { identities.push_back(identity); }
  void watchDevices(bool on) override { watching.push_back(on); }
  void showStrip() override { stripShown = true; }
  void setStripWidth(float twips) override { stripWidths.push_back(twips); }
  void putStopQuestion(const std::string& text) override { questions.push_back(text); }
  void putMessage(MessageKind kind, const std::string& text, bool thenClose) override {
    messages.push_back({kind, text, thenClose});
  }
  void closeWindow() override { closeAsked = true; }
  void answerQuestionYes() override { ++yesInTheUsersPlace; }
};

class WindowFlowTest : public ::testing::Test {
 protected:
  WindowFlowTest() {
    config.leaveDelay = 20ms;
    config.returnDelay = 1500ms;
    config.reportLatency = Clock::Duration::zero();
    // The ending of --exit-when-done, and no looks for boards before a click; ResultView and
    // Looking below have the window's own.
    flow.setEnding(WindowEnding::CloseWhenDone);
    flow.setLooking(false);
  }

  // Adds the board as `config` gives it and runs the window's start-up.
  WindowFlow::Loaded start() {
    board = &platform.addBoard(config);
    return flow.load(FullWidth);
  }

  // One turn of the window's event loop; false when nothing was left to do.
  bool turn() {
    if (view.messagesShown < view.messages.size()) {
      // The user dismisses the message.
      const Message& m = view.messages[view.messagesShown++];
      if (m.thenClose) view.closeAsked = true;
      return true;
    }
    if (view.closeAsked) {
      view.closeAsked = false;
      if (flow.closeRequested()) closed = true;
      return true;
    }
    if (!view.due) return false;
    clock.advance(*view.due);
    view.due.reset();
    // No board yet: the window looks for one.
    const auto reports = [&] { return board ? board->reports().size() : 0u; };
    const std::size_t before = reports();
    flow.runStep();
    mostReportsInOneStep = std::max(mostReportsInOneStep, reports() - before);
    return true;
  }
  // Turns until `until` holds; false when the window had nothing left to do before that.
  bool runUntil(const std::function<bool()>& until) {
    while (!until())
      if (!turn()) return false;
    return true;
  }
  void runToRest() {
    while (turn()) {
    }
  }

  std::vector<std::uint8_t> image() const {
    std::ifstream in(images.folder() / PrimaryImageName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::size_t imageRecordsReceived() const {
    return board->receivedImage().size() / ImageRecordSize;
  }

  static constexpr std::int16_t FullWidth = 5055;

  WindowClock clock;
  sim::SimulatedPlatform platform{clock};
  sim::SimulationImages images{Records};
  sim::BoardConfig config;
  sim::SimulatedBoard* board = nullptr;
  AccessFacts facts;
  int probed = 0;
  RecordingView view;
  WindowFlow flow{view,
                  platform,
                  ImageChoice{images.folder(), {}},
                  AcceptedDevices{},
                  clock,
                  UpgradeOptions{},
                  [this] {
                    ++probed;
                    return facts;
                  }};
  bool closed = false;
  std::size_t mostReportsInOneStep = 0;
};

TEST_F(WindowFlowTest, LoadStepsOneReportAtATimeFillsTheStripAndClosesWithTheImageSent) {
  ASSERT_TRUE(start().identity.product.has_value());
  flow.clickLoad();
  // The click returns before the first step.
  EXPECT_TRUE(board->reports().empty());
  EXPECT_EQ(view.due, Clock::Duration::zero());
  EXPECT_FALSE(view.loadEnabled);
  EXPECT_FALSE(view.upgradeEnabled);
  runToRest();

  EXPECT_EQ(mostReportsInOneStep, 1u);
  EXPECT_TRUE(view.stripShown);
  ASSERT_EQ(view.stripWidths.size(), Records);
  EXPECT_TRUE(std::is_sorted(view.stripWidths.begin(), view.stripWidths.end()));
  EXPECT_EQ(view.stripWidths.back(), FullWidth);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_TRUE(view.messages.empty());
  EXPECT_TRUE(closed);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
  EXPECT_EQ(flow.adviceOnLeaving(), "");
}

// The wait polls on the window's timer: each step is due when the job wakes, within the polling
// interval, and nothing sleeps inside a step.
TEST_F(WindowFlowTest, UpgradeWaitsOnTheWindowsTimerAndSendsTheImageOnceTheLoaderIsBack) {
  start();
  flow.clickUpgrade();
  EXPECT_EQ(view.upgradeCaption, layout::UpgradeRunningCaption);
  EXPECT_FALSE(view.upgradeEnabled);
  std::vector<Clock::Duration> timers;
  do {
    if (view.due && *view.due > Clock::Duration::zero()) timers.push_back(*view.due);
  } while (turn());

  EXPECT_FALSE(timers.empty());
  EXPECT_LE(*std::max_element(timers.begin(), timers.end()), UpgradeOptions{}.pollInterval);
  EXPECT_EQ(clock.slept, Clock::Duration::zero());
  EXPECT_EQ(mostReportsInOneStep, 1u);
  EXPECT_EQ(board->appearances(), 2);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_TRUE(closed);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

// The window sends the bytes its upgrade checked: the image rewritten on disk while the board
// restarts into its loader changes nothing of what the board gets.
TEST_F(WindowFlowTest, UpgradeSendsTheImageItCheckedThoughTheFileIsRewrittenDuringTheWait) {
  start();
  const std::vector<std::uint8_t> checked = image();
  flow.clickUpgrade();
  ASSERT_TRUE(runUntil([&] { return board->reports().size() == 1; }));  // the loader command
  const std::vector<std::uint8_t> other = sim::sampleImageBytes(Records, 9);
  ASSERT_NE(other, checked);
  std::fstream(images.folder() / PrimaryImageName, std::ios::binary | std::ios::in | std::ios::out)
      .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
  runToRest();

  EXPECT_EQ(board->appearances(), 2);
  EXPECT_EQ(board->receivedImage(), checked);
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

// Another board of the same kind attached on another port is not taken for the one that restarts
// while it is away: the window's wait knows the serial number its identity panel shows.
TEST_F(WindowFlowTest, UpgradeTakesBackTheBoardThatLeftNotAnotherOneAttached) {
  start();
  sim::BoardConfig otherConfig = config;
  otherConfig.identity.serialNumber = u"SIM-0002";
  const sim::SimulatedBoard& other = platform.addBoard(otherConfig);
  flow.clickUpgrade();
  runToRest();

  EXPECT_TRUE(other.reports().empty());
  EXPECT_EQ(board->appearances(), 2);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

class StopQuestionInTheTransfer : public WindowFlowTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(StopQuestionInTheTransfer, HoldsTheFlowUntilAnsweredAndYesStopsBeforeTheNextReport) {
  const bool stop = GetParam();
  start();
  flow.clickLoad();
  ASSERT_TRUE(runUntil([&] { return imageRecordsReceived() >= Records / 3; }));

  EXPECT_FALSE(flow.closeRequested());
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_NE(view.questions[0].find("Stop the firmware update?"), std::string::npos);
  EXPECT_NE(view.questions[0].find(boardConditionText(BoardCondition::PartlyWritten)),
            std::string::npos)
      << view.questions[0];
  EXPECT_TRUE(flow.questionOpen());
  // Held: no step is due, a step that fires anyway sends nothing, and a second close asks
  // nothing more.
  EXPECT_FALSE(view.due.has_value());
  const std::size_t atTheQuestion = board->reports().size();
  clock.advance(10s);
  flow.runStep();
  EXPECT_FALSE(flow.closeRequested());
  EXPECT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(board->reports().size(), atTheQuestion);

  flow.answerStop(stop);
  EXPECT_FALSE(flow.questionOpen());
  EXPECT_EQ(board->reports().size(), atTheQuestion);  // the answer returns before a step
  runToRest();

  EXPECT_TRUE(closed);
  EXPECT_TRUE(view.messages.empty());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  if (stop) {
    EXPECT_EQ(board->reports().size(), atTheQuestion);
    EXPECT_EQ(flow.exitStatus(), WindowExit::BoardUnfinished);
    EXPECT_NE(flow.adviceOnLeaving().find(boardConditionText(BoardCondition::PartlyWritten)),
              std::string::npos);
  } else {
    EXPECT_EQ(board->receivedImage(), image());
    EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
    EXPECT_EQ(flow.adviceOnLeaving(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, StopQuestionInTheTransfer, ::testing::Bool(),
                         [](const auto& answer) { return answer.param ? "Yes" : "No"; });

class StopQuestionInTheWait : public WindowFlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopQuestionInTheWait, HoldsThePollingUntilAnsweredAndYesSaysWhereTheBoardWaits) {
  const bool stop = GetParam();
  start();
  flow.clickUpgrade();
  ASSERT_TRUE(runUntil([&] { return !board->present(); }));

  EXPECT_FALSE(flow.closeRequested());
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_NE(view.questions[0].find("Stop the firmware update?"), std::string::npos);
  EXPECT_NE(view.questions[0].find(boardConditionText(BoardCondition::LoaderRequested)),
            std::string::npos)
      << view.questions[0];
  // Held: the board comes back meanwhile, and nobody looks for it.
  EXPECT_FALSE(view.due.has_value());
  const std::size_t listings = platform.callCount(sim::CallKind::List);
  clock.advance(5s);
  flow.runStep();
  EXPECT_EQ(platform.callCount(sim::CallKind::List), listings);
  EXPECT_EQ(imageRecordsReceived(), 0u);

  flow.answerStop(stop);
  runToRest();
  EXPECT_TRUE(closed);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  if (stop) {
    EXPECT_EQ(platform.callCount(sim::CallKind::List), listings);
    EXPECT_EQ(imageRecordsReceived(), 0u);
    ASSERT_EQ(view.messages.size(), 1u);
    const Message& told = view.messages[0];
    EXPECT_EQ(told.kind, MessageKind::Information);
    EXPECT_TRUE(told.thenClose);
    EXPECT_NE(told.text.find(boardConditionText(BoardCondition::LoaderRequested)),
              std::string::npos);
    EXPECT_NE(told.text.find("\"2. Load Firmware\""), std::string::npos);
    EXPECT_EQ(flow.exitStatus(), WindowExit::BoardUnfinished);
  } else {
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(board->receivedImage(), image());
    EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, StopQuestionInTheWait, ::testing::Bool(),
                         [](const auto& answer) { return answer.param ? "Yes" : "No"; });

// A stop from outside (a signal) while the question is open: the flow stops and asks the window
// to answer "Yes" in the user's place; the answer that then comes ends it.
TEST_F(WindowFlowTest, AStopFromOutsideWhileTheQuestionIsOpenAsksTheWindowToAnswerYes) {
  start();
  flow.clickLoad();
  ASSERT_TRUE(runUntil([&] { return imageRecordsReceived() >= Records / 3; }));
  flow.closeRequested();
  const std::size_t atTheQuestion = board->reports().size();
  flow.requestEnd();
  EXPECT_EQ(view.yesInTheUsersPlace, 1);
  flow.answerStop(true);
  runToRest();
  EXPECT_TRUE(closed);
  EXPECT_EQ(board->reports().size(), atTheQuestion);
  EXPECT_EQ(flow.exitStatus(), WindowExit::BoardUnfinished);
}

// A board this user may not open is named at start-up with what to do, from the system's facts;
// a board that could not be opened for another reason is not blamed on permissions.
struct Unopenable {
  const char* name;
  ApiError error;
  bool told;
};

class UnopenableBoard : public WindowFlowTest, public ::testing::WithParamInterface<Unopenable> {};

TEST_P(UnopenableBoard, IsNamedWithTheAdviceOnlyForPermissionsAndNeitherButtonStartsAFlow) {
  facts.ruleFile = "/etc/udev/rules.d/70-example.rules";
  facts.user = "ann";
  config.port = "3-1";
  board = &platform.addBoard(config);
  board->failOpen = GetParam().error;
  const WindowFlow::Loaded loaded = flow.load(FullWidth);

  EXPECT_FALSE(loaded.identity.product.has_value());
  if (GetParam().told) {
    ASSERT_TRUE(loaded.notice.has_value());
    EXPECT_NE(loaded.notice->find(board->path()), std::string::npos) << *loaded.notice;
    EXPECT_NE(loaded.notice->find("this user may not open it"), std::string::npos);
    ApiResult refused;
    refused.error = ApiError::PermissionDenied;
    EXPECT_NE(loaded.notice->find(openFailureAdvice(refused, facts)), std::string::npos)
        << *loaded.notice;
    EXPECT_EQ(probed, 1);
  } else {
    EXPECT_EQ(loaded.notice, std::nullopt);
  }
  flow.clickLoad();
  flow.clickUpgrade();
  EXPECT_FALSE(flow.running());
  EXPECT_FALSE(view.due.has_value());
  EXPECT_TRUE(board->reports().empty());
  EXPECT_TRUE(flow.closeRequested());
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UnopenableBoard,
    ::testing::Values(Unopenable{"PermissionDenied", ApiError::PermissionDenied, true},
                      Unopenable{"Disconnected", ApiError::Disconnected, false},
                      Unopenable{"Io", ApiError::Io, false}),
    [](const auto& c) { return std::string(c.param.name); });

// How each end of a flow leaves the window and the process's exit status: whether a message is
// put up (and of which kind), whether the window closes by itself, and what the board is left as.
enum class After {
  Closes,     // the window closes by itself (once its message, if any, is dismissed)
  Stays,      // it stays, with "2. Load Firmware" and, for a board as it was, "Upgrade Firmware"
  StaysLoadOnly,
  SessionGone,  // the session ended: no further turn comes
};

class FlowEnd;
struct End {
  const char* name;
  std::function<void(sim::BoardConfig&)> board;
  std::function<void(FlowEnd&)> drive;  // after start-up
  std::optional<MessageKind> message;
  After after;
  int exitStatus;
};

class FlowEnd : public WindowFlowTest, public ::testing::WithParamInterface<End> {
 public:
  void drive() { GetParam().drive(*this); }
  void click(bool load) { load ? flow.clickLoad() : flow.clickUpgrade(); }
  sim::SimulatedBoard& theBoard() { return *board; }
  void runUntilRecords(std::size_t n) {
    ASSERT_TRUE(runUntil([&] { return imageRecordsReceived() >= n; }));
  }
  void runUntilTheBoardLeft() {
    ASSERT_TRUE(runUntil([&] { return !board->present(); }));
  }
  std::optional<Clock::Duration> due() const { return view.due; }
  void endAtOnce() { flow.endAtOnce(); }
  void requestEnd() { flow.requestEnd(); }
  void closeBox() { view.closeAsked = true; }
  void rest() { runToRest(); }
};

TEST_P(FlowEnd, LeavesTheWindowAndTheExitStatusAsTheBoardWasLeft) {
  const End& end = GetParam();
  if (end.board) end.board(config);
  start();
  drive();
  runToRest();

  if (end.message) {
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back().kind, *end.message);
  } else {
    EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
  }
  EXPECT_FALSE(flow.running());
  EXPECT_FALSE(view.due.has_value());
  EXPECT_EQ(closed, end.after == After::Closes);
  if (end.after == After::Stays || end.after == After::StaysLoadOnly) {
    EXPECT_TRUE(view.loadEnabled);
    EXPECT_EQ(view.upgradeEnabled, end.after == After::Stays);
    EXPECT_EQ(view.upgradeCaption, layout::control("Command4").caption);
    // The user closes it: nothing runs, so it goes at once.
    EXPECT_TRUE(flow.closeRequested());
  }
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(flow.exitStatus(), end.exitStatus);
}

using W = FlowEnd;
INSTANTIATE_TEST_SUITE_P(
    Ends, FlowEnd,
    ::testing::Values(
        End{"LoadDone", {}, [](W& w) { w.click(true); }, std::nullopt, After::Closes,
            WindowExit::Ok},
        End{"UpgradeDone", {}, [](W& w) { w.click(false); }, std::nullopt, After::Closes,
            WindowExit::Ok},
        End{"FirstReportRefused", {},
            [](W& w) {
              w.theBoard().failReport = 1;
              w.click(true);
            },
            MessageKind::Warning, After::Stays, WindowExit::Ok},
        End{"LaterReportRefused", {},
            [](W& w) {
              w.theBoard().failReport = Records / 2;
              w.click(true);
            },
            MessageKind::Warning, After::StaysLoadOnly, WindowExit::BoardUnfinished},
        End{"RefusedThenLoadedAgain", {},
            [](W& w) {
              w.theBoard().failReport = Records / 2;
              w.click(true);
              w.rest();
              w.theBoard().failReport.reset();
              w.click(true);
            },
            MessageKind::Warning, After::Closes, WindowExit::Ok},
        End{"BoardNeverReturns",
            [](sim::BoardConfig& c) { c.loaderBehaviour = sim::LoaderBehaviour::NeverReturn; },
            [](W& w) { w.click(false); }, MessageKind::Warning, After::StaysLoadOnly,
            WindowExit::BoardUnfinished},
        End{"BoardNeverRestarted",
            [](sim::BoardConfig& c) {
              c.loaderBehaviour = sim::LoaderBehaviour::Ignore;
              c.loaderRequestReportsFailure = true;
            },
            [](W& w) { w.click(false); }, MessageKind::Information, After::Closes,
            WindowExit::Ok},
        End{"ClosedBeforeAnythingWasSent", {},
            [](W& w) {
              w.click(true);
              w.closeBox();
            },
            std::nullopt, After::Closes, WindowExit::Ok},
        End{"EndedFromOutsideDuringTheTransfer", {},
            [](W& w) {
              w.click(true);
              w.runUntilRecords(Records / 3);
              w.requestEnd();
            },
            std::nullopt, After::Closes, WindowExit::BoardUnfinished},
        End{"EndedFromOutsideDuringTheWait", {},
            [](W& w) {
              w.click(false);
              w.runUntilTheBoardLeft();
              w.requestEnd();
              // The wait is cut short: the step that ends it is due at once.
              EXPECT_EQ(w.due(), Clock::Duration::zero());
            },
            std::nullopt, After::Closes, WindowExit::BoardUnfinished},
        End{"SessionEndedDuringTheTransfer", {},
            [](W& w) {
              w.click(true);
              w.runUntilRecords(Records / 3);
              w.endAtOnce();
            },
            std::nullopt, After::SessionGone, WindowExit::BoardUnfinished}),
    [](const auto& c) { return std::string(c.param.name); });

// An image that is not fit is named with the reason before anything is sent.
TEST_F(WindowFlowTest, AnImageThatIsNotFitIsRefusedOnTheStatusLineBeforeAClick) {
  std::filesystem::resize_file(images.folder() / PrimaryImageName, ImageRecordSize + 1);
  start();
  ASSERT_FALSE(view.statuses.empty());
  const ImageFacts refused = ImageFile::open(images.folder() / PrimaryImageName).facts();
  EXPECT_EQ(view.statuses.front(), imageProblemText(refused));
  EXPECT_TRUE(board->reports().empty());
}

TEST(StatusText, SaysTheRecordsTheShareAndTheTimeLeft) {
  struct Case {
    std::size_t sent, total;
    std::optional<Clock::Duration> left;
    const char* text;
  };
  for (const Case& c : {
           Case{980, 2000, 1s, "Sending 980 of 2000 records (49 %), 0:01 left"},
           Case{0, 60, std::nullopt, "Sending 0 of 60 records (0 %)..."},
           Case{1, 3, 61200ms, "Sending 1 of 3 records (33 %), 1:02 left"},
           Case{60, 60, 0s, "Sending 60 of 60 records (100 %), 0:00 left"},
       })
    EXPECT_EQ(sendingStatusText(c.sent, c.total, c.left), c.text);
  EXPECT_EQ(waitingStatusText(2900ms), "Waiting for the board to come back (2 s)...");
}

// The status line follows the upgrade: the loader command, the wait counted in whole seconds, then
// the records with the time left at the pace so far.
TEST_F(WindowFlowTest, StatusLineSaysWhatTheUpgradeDoesAndTheTimeLeft) {
  start();
  flow.clickUpgrade();
  ASSERT_TRUE(runUntil([&] { return imageRecordsReceived() >= Records / 2; }));
  clock.advance(3s);
  ASSERT_TRUE(turn());
  ASSERT_FALSE(view.statuses.empty());
  EXPECT_EQ(view.statuses.back(), "Sending 31 of 60 records (51 %), 0:03 left");
  runToRest();

  const std::vector<std::string>& s = view.statuses;
  ASSERT_GE(s.size(), 5u);
  // The image, named before anything was sent.
  EXPECT_EQ(s[0], "Image: " + std::string(PrimaryImageName) + ", " + std::to_string(Records) +
                      " records, SHA-256 " + trace::sha256Digest()(image()).substr(0, 12));
  EXPECT_EQ(s[1], "Restarting the board into its loader...");
  const auto said = [&](const std::string& text) {
    return std::find(s.begin(), s.end(), text) != s.end();
  };
  EXPECT_TRUE(said("Waiting for the board to come back (0 s)..."));
  EXPECT_TRUE(said("Waiting for the board to come back (1 s)..."));
  EXPECT_TRUE(said("Sending 0 of 60 records (0 %)..."));
  EXPECT_TRUE(said("Sending 60 of 60 records (100 %), 0:00 left"));
  // One line for each change only.
  EXPECT_EQ(std::adjacent_find(s.begin(), s.end()), s.end());
  EXPECT_EQ(board->receivedImage(), image());
}

// The window's own ending: the result stays in place of the buttons until the user closes it.
class ResultView : public WindowFlowTest {
 public:
  ResultView() { flow.setEnding(WindowEnding::ShowResult); }
  void click(bool load) { load ? flow.clickLoad() : flow.clickUpgrade(); }
  sim::SimulatedBoard& theBoard() { return *board; }
  void runUntilRecords(std::size_t n) {
    ASSERT_TRUE(runUntil([&] { return imageRecordsReceived() >= n; }));
  }
  void closeBox() { view.closeAsked = true; }
  void requestEnd() { flow.requestEnd(); }
  void answerYes() { flow.answerStop(true); }
  bool oneTurn() { return turn(); }
};

struct Result {
  const char* name;
  std::function<void(sim::BoardConfig&)> board;
  std::function<void(ResultView&)> drive;  // after start-up
  std::vector<std::string> says;           // each is in the result, in this order
  bool loadEnabled;
  bool closes;  // no result: the window closes by itself
  int exitStatus;
};

class FlowResult : public ResultView, public ::testing::WithParamInterface<Result> {};

TEST_P(FlowResult, StaysWithTheResultUntilClosedAndEndsAsTheBoardWasLeft) {
  const Result& r = GetParam();
  if (r.board) r.board(config);
  start();
  r.drive(*this);
  runToRest();

  EXPECT_FALSE(flow.running());
  EXPECT_TRUE(view.messages.empty()) << view.messages.front().text;
  EXPECT_EQ(closed, r.closes);
  EXPECT_EQ(view.result.has_value(), !r.closes);
  if (view.result) {
    std::size_t at = 0;
    for (const std::string& piece : r.says) {
      const std::size_t found = view.result->find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << " not after " << at << " in "
                                          << *view.result;
      at = found + piece.size();
    }
    EXPECT_EQ(view.resultLoadEnabled, r.loadEnabled);
    EXPECT_EQ(view.statuses.back(), "");
    // Close: nothing runs, so the window goes at once.
    EXPECT_TRUE(flow.closeRequested());
  }
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(flow.exitStatus(), r.exitStatus);
}

const std::string Unplug = "You can unplug the board.";
using R = ResultView;
INSTANTIATE_TEST_SUITE_P(
    Ends, FlowResult,
    ::testing::Values(
        Result{"LoadDone", {}, [](R& w) { w.click(true); },
               {"Done. The board SIM-0001 took ", std::string(PrimaryImageName),
                " (" + std::to_string(Records) + " records) in ", Unplug},
               false, false, WindowExit::Ok},
        Result{"UpgradeDone", {}, [](R& w) { w.click(false); },
               {"Done. The board SIM-0001 took ", Unplug}, false, false,
               WindowExit::Ok},
        Result{"FirstReportRefused", {},
               [](R& w) {
                 w.theBoard().failReport = 1;
                 w.click(true);
               },
               {"Nothing was written to the board. Click \"2. Load Firmware\" to try again"},
               true, false, WindowExit::Ok},
        Result{"BoardNeverReturns",
               [](sim::BoardConfig& c) { c.loaderBehaviour = sim::LoaderBehaviour::NeverReturn; },
               [](R& w) { w.click(false); },
               {"The board did not come back within ", "It may be waiting in its loader"}, true,
               false, WindowExit::BoardUnfinished},
        Result{"StoppedByTheUserDuringTheTransfer", {},
               [](R& w) {
                 w.click(true);
                 w.runUntilRecords(Records / 3);
                 w.closeBox();
                 ASSERT_TRUE(w.oneTurn());
                 w.answerYes();
               },
               {windowLeavingText(BoardCondition::PartlyWritten, "\"2. Load Firmware\"")},
               false, false, WindowExit::BoardUnfinished},
        Result{"ClosedBeforeAnythingWasSent", {},
               [](R& w) {
                 w.click(true);
                 w.closeBox();
               },
               {}, false, true, WindowExit::Ok},
        Result{"EndedFromOutsideDuringTheTransfer", {},
               [](R& w) {
                 w.click(true);
                 w.runUntilRecords(Records / 3);
                 w.requestEnd();
               },
               {}, false, true, WindowExit::BoardUnfinished}),
    [](const auto& c) { return std::string(c.param.name); });

// "2. Load Firmware" beside a failure's result starts again, and the buttons come back.
TEST_F(ResultView, LoadingAgainFromAFailuresResultShowsTheButtonsAndEndsDone) {
  start();
  board->failReport = Records / 2;
  flow.clickLoad();
  runToRest();
  ASSERT_TRUE(view.result.has_value());
  ASSERT_TRUE(view.resultLoadEnabled);
  board->failReport.reset();
  flow.clickLoad();
  EXPECT_FALSE(view.result.has_value());
  EXPECT_FALSE(view.loadEnabled);
  runToRest();
  ASSERT_TRUE(view.result.has_value());
  EXPECT_NE(view.result->find(Unplug), std::string::npos);
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

// Before a click the window looks for boards, every LookInterval and at the system's notices.
class Looking : public WindowFlowTest {
 public:
  Looking() { flow.setLooking(true); }
  const std::string& status() const { return view.statuses.back(); }
};

TEST_F(Looking, WithoutABoardTheButtonsAreDisabledUntilOnePluggedInIsTakenAndUpdated) {
  const WindowFlow::Loaded loaded = flow.load(FullWidth);
  EXPECT_FALSE(loaded.identity.product.has_value());
  EXPECT_EQ(status(), "No board found. Plug one in.");
  EXPECT_FALSE(view.upgradeEnabled);
  EXPECT_FALSE(view.loadEnabled);
  EXPECT_EQ(view.due, WindowFlow::LookInterval);
  EXPECT_EQ(view.watching, std::vector<bool>{true});
  // A click does nothing meanwhile, and the looks go on.
  flow.clickLoad();
  EXPECT_FALSE(flow.running());
  ASSERT_TRUE(turn());
  ASSERT_TRUE(turn());
  EXPECT_TRUE(view.identities.empty());

  board = &platform.addBoard(config);
  flow.devicesChanged();
  EXPECT_EQ(view.due, Clock::Duration::zero());  // the notice: a look at once
  ASSERT_TRUE(turn());
  ASSERT_EQ(view.identities.size(), 1u);
  EXPECT_EQ(view.identities.back().serialNumber, " SIM-0001");
  EXPECT_EQ(status().rfind("Image: " + std::string(PrimaryImageName) + ", ", 0), 0u) << status();
  EXPECT_TRUE(view.upgradeEnabled);
  EXPECT_TRUE(view.loadEnabled);

  flow.clickUpgrade();
  runToRest();
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(view.watching.front(), true);
  EXPECT_EQ(view.watching.back(), false);
  EXPECT_EQ(flow.exitStatus(), WindowExit::Ok);
}

TEST_F(Looking, ABoardUnpluggedBeforeAClickClearsThePanelAndNothingIsSent) {
  ASSERT_TRUE(start().identity.product.has_value());
  const std::vector<std::string> saidAtStart = view.statuses;
  ASSERT_TRUE(turn());  // a look: the board is still there
  EXPECT_EQ(view.statuses, saidAtStart);
  EXPECT_TRUE(view.identities.empty());
  EXPECT_TRUE(view.loadEnabled);

  board->unplug();
  ASSERT_TRUE(turn());  // the next look, on the cadence alone
  ASSERT_EQ(view.identities.size(), 1u);
  EXPECT_FALSE(view.identities.back().product.has_value());
  EXPECT_FALSE(view.identities.back().serialNumber.has_value());
  EXPECT_EQ(status(), "The board was unplugged. Plug one in.");
  EXPECT_FALSE(view.upgradeEnabled);
  EXPECT_FALSE(view.loadEnabled);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  flow.clickLoad();
  EXPECT_FALSE(flow.running());
  EXPECT_TRUE(board->reports().empty());

  // Plugged in again: taken again.
  board->plug();
  ASSERT_TRUE(turn());
  EXPECT_EQ(view.identities.back().serialNumber, " SIM-0001");
  EXPECT_TRUE(view.loadEnabled);
  // Closing ends the looks.
  EXPECT_TRUE(flow.closeRequested());
  EXPECT_FALSE(view.due.has_value());
  EXPECT_EQ(view.watching.back(), false);
}

}  // namespace
}  // namespace hidfw::testing
