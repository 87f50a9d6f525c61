// The Windows window (app/win32) on the simulated board, driven through its messages as a user's
// input would arrive: BM_CLICK on the buttons, WM_CLOSE, the message boxes found and answered
// from a second thread, the strip's rectangle read back after every turn of the loop. It needs
// a display: tests/wine/window_messages.sh runs it under Wine with Xvfb.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ExitStatus.h"
#include "app/common/WindowLayout.h"
#include "app/common/WindowTrace.h"
#include "app/win32/frmMain.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"

namespace hidfw::testing {
namespace {

constexpr std::size_t Records = 300;

RECT placeIn(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::wstring textOf(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
  return buffer;
}

// A message box of the window's, once it was up: its text, and the reports the board had taken
// when it was found and when it was answered.
struct BoxSeen {
  std::wstring text;
  std::size_t reportsWhenSeen = 0;
  std::size_t reportsBeforeAnswer = 0;
};

class WindowDrive : public ::testing::Test {
 protected:
  WindowDrive() {
    sim::BoardConfig config;
    config.leaveDelay = Clock::Duration::zero();
    config.returnDelay = std::chrono::milliseconds(20);
    config.reportLatency = Clock::Duration::zero();
    board = &platform.addBoard(std::move(config));
  }
  ~WindowDrive() override {
    if (answerer.joinable()) answerer.join();
    // A window still open is destroyed, which ends the loop: the next test starts afresh.
    window.reset();
    MSG left;
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The ending of --exit-when-done, and no looks for boards before a click, unless a test asks
  // for the window's own.
  void open(UpgradeOptions options = {}, WindowEnding ending = WindowEnding::CloseWhenDone,
            bool looking = false) {
    window = std::make_unique<win32::frmMain>(GetModuleHandleW(nullptr), platform,
                                              ImageChoice{images.folder(), {}},
                                              AcceptedDevices{}, clock, std::move(options),
                                              ending, looking);
    ASSERT_TRUE(window->create());
    window->Load();
  }

  // The program's loop until the window is gone; `eachTurn` runs after every message.
  void runUntilClosed(const std::function<void()>& eachTurn = {}) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (!window->preTranslate(message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (eachTurn && window->handle()) eachTurn();
    }
  }

  // Answers the window's next message boxes, one after the other, with `buttons` (IDYES, IDNO,
  // IDOK) from another thread, while the window's thread is inside each box.
  void answerNextBoxes(std::vector<int> buttons) {
    answerer = std::thread([this, buttons] {
      for (const int button : buttons) {
        HWND box = nullptr;
        while (!box || !IsWindowVisible(box)) {
          box = FindWindowW(L"#32770", wide(layout::Title).c_str());
          if (!box) Sleep(5);
        }
        BoxSeen now;
        now.reportsWhenSeen = board->reports().size();
        now.text = textOf(GetDlgItem(box, 0xFFFF));
        // The window's loop turns meanwhile (the box's own); the flow must not.
        Sleep(100);
        now.reportsBeforeAnswer = board->reports().size();
        seen.push_back(now);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        while (IsWindow(box)) Sleep(5);
      }
    });
  }
  void answerNextBox(int button) { answerNextBoxes({button}); }

  // Runs the loop until the window is gone; once `when` holds, asks it to close and answers the
  // boxes that follow with `buttons`. False when `when` never held.
  bool closeWhen(const std::function<bool()>& when, std::vector<int> buttons) {
    bool asked = false;
    runUntilClosed([&] {
      if (asked || !when()) return;
      asked = true;
      answerNextBoxes(buttons);
      PostMessageW(window->handle(), WM_CLOSE, 0, 0);
    });
    if (answerer.joinable()) answerer.join();
    return asked;
  }

  std::vector<std::uint8_t> image() const {
    std::ifstream in(images.folder() / PrimaryImageName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::wstring wide(std::string_view text) { return win32::wide(text); }

  SteadyClock clock;
  sim::SimulatedPlatform platform{clock};
  sim::SimulatedBoard* board = nullptr;
  sim::SimulationImages images{Records};
  std::unique_ptr<win32::frmMain> window;
  std::thread answerer;
  std::vector<BoxSeen> seen;
};

TEST_F(WindowDrive, EveryControlSitsWhereTheLayoutPutsItAtTheScreensDensity) {
  open();
  const int dpi = window->dpi();
  for (const layout::Control& c : layout::Controls) {
    const HWND control = window->control(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    const HWND parent = c.in == layout::In::Frame1 ? window->control("Frame1") : window->handle();
    EXPECT_EQ(GetParent(control), parent) << c.name;
    const RECT r = placeIn(control);
    EXPECT_EQ(r.left, layout::toPixels(c.place.left, dpi)) << c.name;
    EXPECT_EQ(r.top, layout::toPixels(c.place.top, dpi)) << c.name;
    EXPECT_EQ(r.right - r.left, layout::toPixels(c.place.width, dpi)) << c.name;
    EXPECT_EQ(r.bottom - r.top, layout::toPixels(c.place.height, dpi)) << c.name;
    if (c.kind == layout::Kind::CaptionLabel || c.kind == layout::Kind::Button) {
      EXPECT_EQ(textOf(control), wide(c.caption)) << c.name;
    }
    if (c.font == layout::Weight::None) continue;
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    EXPECT_EQ(font.lfWeight, c.font == layout::Weight::Bold ? FW_BOLD : FW_NORMAL) << c.name;
    EXPECT_EQ(std::wstring(font.lfFaceName), wide(layout::FontFace)) << c.name;
  }
  RECT client{};
  GetClientRect(window->handle(), &client);
  EXPECT_EQ(client.right, layout::toPixels(layout::ClientWidth, dpi));
  // The layout's client area and the status band under it.
  EXPECT_EQ(client.bottom,
            layout::toPixels(layout::ClientHeight + layout::StatusBandHeight, dpi));
}

// The density the screen is set to: 96 unless HIDFW_TEST_DPI says otherwise (the Wine test runs
// this program again with LogPixels at 144).
int screenDensity() {
  const char* set = std::getenv("HIDFW_TEST_DPI");
  return set ? std::atoi(set) : 96;
}

TEST_F(WindowDrive, ClientAreaIsTheLayoutsAtTheScreensDensity) {
  open();
  EXPECT_EQ(window->dpi(), screenDensity());
  struct Size {
    int dpi, width, height;
  };
  RECT client{};
  GetClientRect(window->handle(), &client);
  // The layout's client area and the status band under it.
  for (const Size& s : {Size{96, 361, 240}, Size{144, 542, 360}}) {
    if (s.dpi != window->dpi()) continue;
    EXPECT_EQ(client.right, s.width);
    EXPECT_EQ(client.bottom, s.height);
  }
}

TEST_F(WindowDrive, IsAFixedCentredWindowWithOnlyACloseBoxAndTheIdentityShown) {
  open();
  const HWND w = window->handle();
  EXPECT_EQ(textOf(w), L"Firmware Update");
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));
  EXPECT_NE(GetClassLongPtrW(w, GCLP_HICON), 0);
  EXPECT_NE(GetClassLongPtrW(w, GCLP_HICONSM), 0);

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT outer{};
  GetWindowRect(w, &outer);
  EXPECT_LE(std::abs((outer.left - work.left) - (work.right - outer.right)), 1);
  EXPECT_LE(std::abs((outer.top - work.top) - (work.bottom - outer.bottom)), 1);

  EXPECT_EQ(textOf(window->control("lblManuf")), L" Example Boards");
  EXPECT_EQ(textOf(window->control("lblProduct")), L" Example Controller");
  EXPECT_EQ(textOf(window->control("lblVersion")), L" 1.14");
  EXPECT_EQ(textOf(window->control("lblSerialNumber")), L" SIM-0001");
  EXPECT_FALSE(IsWindowVisible(window->control("Pic")));
  EXPECT_TRUE(IsWindowVisible(window->control("Picture1")));
  EXPECT_FALSE(IsWindowEnabled(window->control("Frame1")));
  EXPECT_EQ(window->flow().FullProgressWidth(), 5055);
  EXPECT_EQ(GetFocus(), window->control("Command4"));

  // From the top of the stack down; under the layout's, the status line and the result's
  // controls, which overlap none of them while shown.
  std::vector<HWND> stack;
  for (HWND c = GetWindow(w, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) stack.push_back(c);
  EXPECT_EQ(stack, (std::vector<HWND>{window->control("Pic"), window->control("Command2"),
                                      window->control("Command4"), window->control("Frame1"),
                                      window->control("Picture1"), window->statusLine(),
                                      window->resultText(), window->closeButton()}));
  SendMessageW(w, WM_CLOSE, 0, 0);
  runUntilClosed();
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(WindowDrive, TabFollowsTheLayoutsOrderAndSkipsTheHiddenStrip) {
  open();
  std::vector<HWND> visited;
  for (int i = 0; i < 3; ++i) {
    MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_TRUE(window->preTranslate(tab));
    visited.push_back(GetFocus());
  }
  EXPECT_EQ(visited, (std::vector<HWND>{window->control("Command2"), window->control("Picture1"),
                                        window->control("Command4")}));
}

TEST_F(WindowDrive, LoadFirmwareGrowsTheStripAndTheBoardReceivesTheImage) {
  open();
  const int full = layout::toPixels(layout::control("Pic").place.width, window->dpi());
  std::vector<int> widths;
  std::size_t reports = 0;
  std::size_t mostInOneTurn = 0;
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(window->control("Command2")));
  EXPECT_TRUE(board->reports().empty());  // the click returns before the first step
  runUntilClosed([&] {
    mostInOneTurn = std::max(mostInOneTurn, board->reports().size() - reports);
    reports = board->reports().size();
    const HWND strip = window->control("Pic");
    if (!IsWindowVisible(strip)) return;
    const RECT r = placeIn(strip);
    if (widths.empty() || widths.back() != r.right - r.left) widths.push_back(r.right - r.left);
  });
  // One report per turn of the loop: nothing inside a step lets messages through.
  EXPECT_EQ(mostInOneTurn, 1u);
  ASSERT_FALSE(widths.empty());
  EXPECT_TRUE(std::is_sorted(widths.begin(), widths.end()));
  EXPECT_EQ(widths.back(), full);
  EXPECT_GT(widths.size(), 2u);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

// The window's own ending: the status line counts the records, then the result stays in place of
// the buttons with the focus on Close, until Escape closes the window.
TEST_F(WindowDrive, LoadSaysItsRecordsThenStaysWithTheResultUntilEscape) {
  open({}, WindowEnding::ShowResult);
  std::vector<std::wstring> statuses;
  std::wstring result;
  bool focusOnClose = false;
  bool buttonsHidden = false;
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  runUntilClosed([&] {
    const std::wstring status = textOf(window->statusLine());
    if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    if (!result.empty() || !IsWindowVisible(window->resultText())) return;
    result = textOf(window->resultText());
    focusOnClose = GetFocus() == window->closeButton();
    buttonsHidden = !IsWindowVisible(window->control("Command4")) &&
                    !IsWindowVisible(window->control("Command2"));
    PostMessageW(window->closeButton(), WM_KEYDOWN, VK_ESCAPE, 0);
  });
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      wide("Sending 0 of " + std::to_string(Records) + " records (0 %)...")),
            statuses.end());
  EXPECT_EQ(statuses.back(), L"");
  EXPECT_EQ(result.rfind(L"Done. The board SIM-0001 took VELTRO.bin", 0), 0u);
  EXPECT_NE(result.find(L"You can unplug the board."), std::wstring::npos);
  EXPECT_TRUE(focusOnClose);
  EXPECT_TRUE(buttonsHidden);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

TEST_F(WindowDrive, UpgradeFirmwareRunsToTheEndAndEndsWell) {
  open();
  SendMessageW(window->control("Command4"), BM_CLICK, 0, 0);
  EXPECT_EQ(textOf(window->control("Command4")), wide(layout::UpgradeRunningCaption));
  EXPECT_FALSE(IsWindowEnabled(window->control("Command4")));
  runUntilClosed();
  EXPECT_EQ(board->appearances(), 2);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

// The wait's own looks a minute apart: the board, gone at once and back 20 ms later, is taken at
// the system's notice of its return, which the window's thread of notices posts to it, long
// before the first look.
TEST_F(WindowDrive, UpgradeTakesTheBoardBackAtTheSystemsNotice) {
  using namespace std::chrono_literals;
  UpgradeOptions options;
  options.pollInterval = 60s;
  options.waitTimeout = 120s;
  open(options);
  const Clock::Duration clicked = clock.now();
  SendMessageW(window->control("Command4"), BM_CLICK, 0, 0);
  runUntilClosed();
  EXPECT_EQ(board->appearances(), 2);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  EXPECT_LT(clock.now() - clicked, options.pollInterval) << "the board was taken at a look";
}

class CloseDuringTransfer : public WindowDrive, public ::testing::WithParamInterface<int> {};

TEST_P(CloseDuringTransfer, AsksAndHoldsTheFlowUntilAnswered) {
  const bool stop = GetParam() == IDYES;
  open();
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  ASSERT_TRUE(closeWhen([&] { return board->reports().size() >= Records / 3; }, {GetParam()}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find(L"Stop the firmware update?"), std::wstring::npos);
  EXPECT_NE(seen[0].text.find(L"partly written"), std::wstring::npos);
  EXPECT_EQ(seen[0].reportsBeforeAnswer, seen[0].reportsWhenSeen);
  if (stop) {
    EXPECT_EQ(board->reports().size(), seen[0].reportsBeforeAnswer);
    EXPECT_LT(board->receivedImage().size(), image().size());
    EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
  } else {
    EXPECT_EQ(board->receivedImage(), image());
    EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
  }
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseDuringTransfer, ::testing::Values(IDNO, IDYES),
                         [](const auto& answer) { return answer.param == IDYES ? "Yes" : "No"; });

// The close returns with the question asked and still open: its box opens from the window's
// loop afterwards, and its answer reaches the flow from there.
TEST_F(WindowDrive, TheStopQuestionsBoxOpensOnlyOnceTheCloseHasReturned) {
  open();
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  MSG message;
  while (board->reports().size() < Records / 3 && GetMessageW(&message, nullptr, 0, 0) > 0)
    DispatchMessageW(&message);
  answerNextBox(IDNO);
  SendMessageW(window->handle(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(window->flow().questionOpen());
  EXPECT_EQ(FindWindowW(L"#32770", wide(layout::Title).c_str()), nullptr);
  runUntilClosed();
  answerer.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].reportsBeforeAnswer, seen[0].reportsWhenSeen);
  EXPECT_EQ(board->receivedImage(), image());
  EXPECT_EQ(window->exitStatus(), WindowExit::Ok);
}

TEST_F(WindowDrive, StoppedDuringTheWaitSaysWhereTheBoardWasLeftThenCloses) {
  board->config().returnDelay = std::chrono::hours(1);
  open();
  SendMessageW(window->control("Command4"), BM_CLICK, 0, 0);
  // Once the board has left for its loader.
  ASSERT_TRUE(closeWhen([&] { return !board->present(); }, {IDYES, IDOK}));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].text.find(L"restart into its loader"), std::wstring::npos);
  EXPECT_NE(seen[1].text.find(L"\"2. Load Firmware\""), std::wstring::npos);
  EXPECT_TRUE(board->receivedImage().empty());
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
}

TEST_F(WindowDrive, EndOfTheSessionStopsTheTransferBeforeItsNextReportAndClosesTheBoard) {
  open();
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  std::size_t atTheEnd = 0;
  MSG message;
  while (window->flow().running() && GetMessageW(&message, nullptr, 0, 0) > 0) {
    DispatchMessageW(&message);
    if (board->reports().size() >= Records / 3) {
      SendMessageW(window->handle(), WM_ENDSESSION, TRUE, 0);
      atTheEnd = board->reports().size();
    }
  }
  EXPECT_FALSE(window->flow().running());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(board->reports().size(), atTheEnd);
  EXPECT_EQ(window->exitStatus(), WindowExit::BoardUnfinished);
}

TEST_F(WindowDrive, ABoardThatCannotBeOpenedForPermissionsGivesTheStartUpNotice) {
  board->failOpen = ApiError::PermissionDenied;
  answerNextBox(IDOK);
  open();  // Load returns once the notice has been dismissed
  answerer.join();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].text.find(L"this user may not open it"), std::wstring::npos);
  EXPECT_EQ(textOf(window->control("lblManuf")), L"");
  SendMessageW(window->control("Command2"), BM_CLICK, 0, 0);
  EXPECT_FALSE(window->flow().running());
}

// A manual clock that the window's own timers move on, so that a recorded wait takes no time.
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

// --record and --replay as hidfw.exe runs them (app/common/WindowTrace.h), with the window driven
// through its messages: an upgrade of the simulated board whose restart takes 5 s of its clock.
class WindowTraceDrive : public ::testing::Test {
 protected:
  WindowTraceDrive() {
    sim::BoardConfig config;
    config.leaveDelay = Clock::Duration::zero();
    config.returnDelay = std::chrono::seconds(5);
    config.reportLatency = Clock::Duration::zero();
    board = &platform.addBoard(std::move(config));
  }
  ~WindowTraceDrive() override {
    std::filesystem::remove(tracePath);
    // A window destroyed after its loop was ended from outside leaves its quit message behind.
    MSG left;
    while (PeekMessageW(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // The window's run as the program's: Upgrade clicked, the loop until it ends, its advice on
  // leaving told; the time of the clock it ran on is kept.
  WindowRun upgrade() {
    return [this](HidPlatform& on, Clock& clock, const WindowTell& leaving) {
      // As the program runs a recorded and a replayed window: it ends by itself.
      win32::frmMain window(GetModuleHandleW(nullptr), on, ImageChoice{images.folder(), {}},
                            AcceptedDevices{}, clock, {}, WindowEnding::CloseWhenDone, false);
      EXPECT_TRUE(window.create());
      window.Load();
      SendMessageW(window.control("Command4"), BM_CLICK, 0, 0);
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (window.preTranslate(message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      ranFor = clock.now();
      if (const std::string advice = window.flow().adviceOnLeaving(); !advice.empty())
        leaving(advice);
      return window.exitStatus();
    };
  }

  int record() {
    WindowTraceOptions options;
    options.record = tracePath.string();
    options.arguments = {"--simulate", "--record", tracePath.string()};
    return runRecorded(platform, leaping, options, [this](const std::string& l) { told += l; },
                       upgrade());
  }

  int replay() {
    WindowTraceOptions options;
    options.replay = tracePath.string();
    const DWORD loop = GetCurrentThreadId();
    return runReplayed(options, [this](const std::string& l) { told += l; },
                       [loop] { PostThreadMessageW(loop, WM_QUIT, 1, 0); }, upgrade());
  }

  LeapingClock leaping;
  sim::SimulatedPlatform platform{leaping};
  sim::SimulatedBoard* board = nullptr;
  sim::SimulationImages images{20};
  std::filesystem::path tracePath = std::filesystem::temp_directory_path() /
                                    ("hidfw-window-" + std::to_string(GetCurrentProcessId()) +
                                     ".jsonl");
  Clock::Duration ranFor{};
  std::string told;
};

TEST_F(WindowTraceDrive, RecordedUpgradeReplaysToTheSameExitStatusOnTheTracesClock) {
  ASSERT_EQ(record(), WindowExit::Ok) << told;
  ASSERT_EQ(board->appearances(), 2);
  const std::size_t sent = board->reports().size();
  ASSERT_GE(ranFor, std::chrono::seconds(5));

  ranFor = {};
  EXPECT_EQ(replay(), WindowExit::Ok) << told;
  EXPECT_EQ(told, "");
  // The board was not asked again, and the window's timers waited out the restart on the trace's
  // clock.
  EXPECT_EQ(board->reports().size(), sent);
  EXPECT_GE(ranFor, std::chrono::seconds(5));
}

TEST_F(WindowTraceDrive, ReplayOfAnImageWithOneByteChangedEndsAtThatReportWithExit1) {
  ASSERT_EQ(record(), WindowExit::Ok) << told;
  // The second byte of the fifth report sent (the first of the image's records once the board is
  // back in its loader), as another image would have it.
  std::string edited;
  std::size_t editedLine = 0;
  {
    std::ifstream in(tracePath);
    std::size_t sends = 0;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      const std::size_t bytes = line.find("\"bytes\":\"");
      if (line.find("\"call\":\"send\"") != std::string::npos && ++sends == 5) {
        ASSERT_NE(bytes, std::string::npos);
        char& digit = line[bytes + std::string_view("\"bytes\":\"00").size()];
        digit = digit == '0' ? '1' : '0';
        editedLine = number;
      }
      edited += line + "\n";
    }
    ASSERT_NE(editedLine, 0u);
  }
  std::ofstream(tracePath, std::ios::binary | std::ios::trunc) << edited;

  EXPECT_EQ(replay(), 1);
  EXPECT_NE(told.find("at line " + std::to_string(editedLine) + ":"), std::string::npos) << told;
  EXPECT_NE(told.find("byte 1 is"), std::string::npos) << told;
  // Nothing about a board left partly written: that board was never there.
  EXPECT_EQ(told.find("partly written"), std::string::npos) << told;
}

}  // namespace
}  // namespace hidfw::testing
