#pragma once

// The main window for Windows, drawn with the Win32 API (user32, gdi32): the layout of
// app/common/WindowLayout.h in native controls, scaled from twips by the screen's density, and
// the flows of app/common/WindowFlow.h wired to native messages. A job step runs per turn of the
// message loop: a posted message while the queue holds no input or painting, a WM_TIMER (which
// comes after both) otherwise, and a WM_TIMER until the job's wake time while it waits.
//
// Message boxes are MessageBoxW, which is modal: while one is open its own loop serves the
// window. A box the flow asks for is opened from the window procedure once the flow's call has
// returned (a posted BoxMessage), never from inside it, so that neither the box's loop nor its
// answer runs inside the flow. While the stop question is open the flow is held (no step is due,
// and a step message that was queued already is dropped), a second close request is ignored, and
// the answer goes to the flow when the box returns. A close the flow asks for is posted too.
//
// While an upgrade runs, the system's notices that HID interfaces came or went are taken on a
// thread of their own (DeviceNoticeThread) and posted to the window (NoticeMessage), whose flow
// then looks for the board again at once.

#include <windows.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "app/common/DeviceNoticeThread.h"
#include "app/common/WindowFlow.h"
#include "app/common/WindowLayout.h"

namespace hidfw::win32 {

class frmMain final : private WindowView {
 public:
  // The message that runs the flow's next step; its wParam tells a current request from one
  // that was cancelled.
  static constexpr UINT StepMessage = WM_APP + 1;
  // The message that opens the next message box the flow asked for.
  static constexpr UINT BoxMessage = WM_APP + 2;
  // The system said that HID interfaces came or went.
  static constexpr UINT NoticeMessage = WM_APP + 3;

  frmMain(HINSTANCE instance, HidPlatform& platform, ImageChoice images, AcceptedDevices accepted,
          Clock& clock, UpgradeOptions options = {},
          WindowEnding ending = WindowEnding::ShowResult, bool lookForBoards = true);
  ~frmMain() override;
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Over a simulated board, before create(): the title, and its message boxes', say so.
  void setSimulated(bool simulated) { m_simulated = simulated; }
  // Creates the window and its controls, hidden; false when Windows refused.
  bool create();
  // The start-up sequence: shows the window centred, saves the strip's full width and hides the
  // strip, looks for a board and shows its identity, and gives the start-up notice if there is
  // one.
  void Load();
  // Keyboard navigation that the controls do not do themselves (Tab in the layout's order); true
  // when `message` was handled and must not be dispatched.
  bool preTranslate(const MSG& message);

  HWND handle() const { return m_window; }
  // The control of that name in the layout.
  HWND control(std::string_view name) const;
  // The status line, the result and the Close button under it.
  HWND statusLine() const { return m_status; }
  HWND resultText() const { return m_resultText; }
  HWND closeButton() const { return m_close; }
  int dpi() const { return m_dpi; }
  const WindowFlow& flow() const { return m_flow; }
  int exitStatus() const { return m_flow.exitStatus(); }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK frameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK pictureProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT colourStatic(HDC dc, HWND label);
  bool registerClasses();
  void createControls();
  HWND createControl(const layout::Control& c);
  void createFonts();
  RECT pixels(const layout::Place& place) const;
  void ShowDeviceInfo(const DeviceIdentity& identity);
  void moveFocus(bool backwards);
  // Sizes the window's client area to what it shows above the status band, which lies under it.
  void fitHeight(int contentBottom);
  bool resultShown() const { return m_resultText && IsWindowVisible(m_resultText); }
  void runStepIfCurrent(WPARAM generation);
  void openNextBox();
  int showBox(const std::string& text, UINT type);

  // What the flow asks of the window.
  void scheduleStep(Clock::Duration delay) override;
  void cancelStep() override;
  void setButtons(std::string_view upgradeCaption, bool upgradeEnabled, bool loadEnabled) override;
  void setStatus(const std::string& text) override;
  void showResult(const std::string& text, bool loadEnabled) override;
  void showIdentity(const DeviceIdentity& identity) override;
  void showStrip() override;
  void setStripWidth(float twips) override;
  void putStopQuestion(const std::string& text) override;
  void putMessage(MessageKind kind, const std::string& text, bool thenClose) override;
  void closeWindow() override;
  void watchDevices(bool on) override;
  // Nothing ends this window from outside while its question is open: it has no stop signals,
  // and the end of the session comes as WM_ENDSESSION (WindowFlow::endAtOnce).
  void answerQuestionYes() override {}

  // A message box the flow asked for, not yet opened.
  struct Box {
    bool question = false;  // the stop question; otherwise a message
    MessageKind kind = MessageKind::Information;
    std::string text;
    bool thenClose = false;
  };

  HINSTANCE m_instance;
  HidPlatform& m_platform;
  WindowFlow m_flow;
  std::unique_ptr<DeviceNoticeThread> m_notices;  // while an upgrade runs, where the system has them
  HWND m_window = nullptr;
  std::array<HWND, layout::Controls.size()> m_controls{};  // in the table's order
  HWND m_status = nullptr;      // the status line
  HWND m_resultText = nullptr;  // the result, in place of the buttons
  HWND m_close = nullptr;       // under the result
  HFONT m_font = nullptr;
  HFONT m_boldFont = nullptr;
  HBRUSH m_stripBrush = nullptr;
  int m_dpi = 96;
  WPARAM m_stepGeneration = 0;  // of the step that is due; others are dropped
  std::deque<Box> m_boxes;      // in the order asked for
  bool m_boxOpen = false;       // a box is open, and its loop serves the window
  bool m_loaded = false;
  bool m_simulated = false;
  std::wstring title() const;
};

// Converts between the UTF-8 of the core and the UTF-16 of Windows.
std::wstring wide(std::string_view text);

}  // namespace hidfw::win32
