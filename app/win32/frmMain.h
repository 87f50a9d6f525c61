#pragma once

// The main window for Windows, drawn with the Win32 API (user32, gdi32): the layout of
// app/common/WindowLayout.h in native controls, scaled from twips by the screen's density, and
// the flows of app/common/WindowFlow.h wired to native messages. A job step runs per turn of the
// message loop: a posted message while the queue holds no input or painting, a WM_TIMER (which
// comes after both) otherwise, and a WM_TIMER until the job's wake time while it waits.
//
// Message boxes are MessageBoxW, which is modal: while one is open its own loop serves the
// window. The flow is held then (no step is due, and a step message that was queued already is
// dropped), a second close request is ignored, and the answer comes back when the box returns.

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/common/WindowFlow.h"
#include "app/common/WindowLayout.h"

namespace hidfw::win32 {

class frmMain final : private WindowView {
 public:
  // The message that runs the flow's next step; its wParam tells a current request from one
  // that was cancelled.
  static constexpr UINT StepMessage = WM_APP + 1;

  frmMain(HINSTANCE instance, HidPlatform& platform, ImageChoice images, AcceptedDevices accepted,
          Clock& clock, UpgradeOptions options = {});
  ~frmMain() override;
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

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
  void runStepIfCurrent(WPARAM generation);

  // What the flow asks of the window.
  void scheduleStep(Clock::Duration delay) override;
  void cancelStep() override;
  void setButtons(std::string_view upgradeCaption, bool upgradeEnabled, bool loadEnabled) override;
  void showStrip() override;
  void setStripWidth(float twips) override;
  void putStopQuestion(const std::string& text) override;
  void putMessage(MessageKind kind, const std::string& text, bool thenClose) override;
  void closeWindow() override;
  void answerQuestionYes() override {}  // nothing asks from outside while a modal box is open

  HINSTANCE m_instance;
  WindowFlow m_flow;
  HWND m_window = nullptr;
  std::array<HWND, layout::Controls.size()> m_controls{};  // in the table's order
  HFONT m_font = nullptr;
  HFONT m_boldFont = nullptr;
  HBRUSH m_stripBrush = nullptr;
  int m_dpi = 96;
  WPARAM m_stepGeneration = 0;  // of the step that is due; others are dropped
  bool m_loaded = false;
};

// Converts between the UTF-8 of the core and the UTF-16 of Windows.
std::wstring wide(std::string_view text);

}  // namespace hidfw::win32
