// The window over a replayed session: it answers the window as the board did, and the window's
// waits run on the trace's clock, so a recorded 30 s wait replays without waiting.

#include <sstream>

#include "WindowTestSupport.h"
#include "device/RecordingPlatform.h"
#include "device/SessionReplay.h"

namespace hidfw::testing {
namespace {

// A manual clock that the window's own timers move on, so that the recorded run's 30 s wait takes
// none either.
class LeapingClock final : public Clock {
 public:
  Duration now() const override { return m_now; }
  void sleepFor(Duration d) override { m_now += d; }
  Duration timerDelay(Duration wait) override {
    m_now += wait;
    return Duration::zero();
  }

 private:
  Duration m_now{0};
};

class WindowReplayTest : public WindowTest {
 protected:
  std::unique_ptr<TestWindow> windowOver(HidPlatform& board, Clock& on) {
    auto made = std::make_unique<TestWindow>(board, ImageChoice{folder(), {}}, AcceptedDevices{},
                                             on, UpgradeOptions{}, [this] { return access; });
    // A replayed window ends by itself, as the program runs it.
    made->setEnding(WindowEnding::CloseWhenDone);
    made->Load();
    return made;
  }
};

TEST_F(WindowReplayTest, UpgradeWhoseBoardNeverReturnedReplaysItsWholeWaitAtOnce) {
  sim::BoardConfig neverBack;
  neverBack.loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
  addBoard(neverBack);
  writeImage(20);

  std::ostringstream trace;
  LeapingClock leaping;
  {
    trace::RecordingPlatform recorder(
        platform, leaping, {"hidfw", "1.0", "test", {}, trace::ReportData::Bytes, AcceptedDevices{}},
        {}, [&](const std::string& line) { trace << line << '\n'; });
    window = windowOver(recorder, leaping);
    button("Command4")->click();
    while (window->flowRunning())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    window.reset();
  }
  ASSERT_GE(leaping.now(), std::chrono::seconds(30));

  std::istringstream in(trace.str());
  std::string error;
  const auto replay = trace::SessionReplay::read(in, AcceptedDevices{}, {}, error);
  ASSERT_TRUE(replay) << error;
  {
    // The same again, with no clock moved by the test: the window's timers wait on the trace's.
    window = windowOver(replay->platform(), replay->clock());
    button("Command4")->click();
    for (std::size_t turn = 0; window->flowRunning(); ++turn) {
      ASSERT_LT(turn, 100'000u) << "the flow never ended";
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ASSERT_EQ(window->messages.size(), 1u);
    EXPECT_TRUE(window->messages.front().text.contains("did not come back"))
        << window->messages.front().text.toStdString();
    window.reset();
  }
  EXPECT_EQ(replay->finish(), std::nullopt);
  EXPECT_GE(replay->clock().now(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace hidfw::testing
