#include "app/win32/frmMain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace hidfw::win32 {
namespace {

constexpr wchar_t MainClass[] = L"hidfwMain";
constexpr wchar_t PictureClass[] = L"hidfwPicture";
constexpr UINT_PTR StepTimer = 1;
constexpr int IconResource = 1;

// The icon in the resources, at the size asked for.
HICON loadIcon(HINSTANCE instance, int size) {
  return static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(IconResource), IMAGE_ICON, size, size, 0));
}

}  // namespace

// Converts UTF-8 in two calls: the first only measures, the second fills a string of that length.
// The length is given explicitly, so no terminator is needed or counted. Empty text returns early
// because the API treats a length of zero as an error.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

frmMain::frmMain(HINSTANCE instance, HidPlatform& platform, ImageChoice images,
                 AcceptedDevices accepted, Clock& clock, UpgradeOptions options,
                 WindowEnding ending, bool lookForBoards)
    : m_instance(instance),
      m_platform(platform),
      m_flow(*this, platform, std::move(images), accepted, clock, std::move(options)) {
  m_flow.setEnding(ending);
  m_flow.setLooking(lookForBoards);
}

frmMain::~frmMain() {
  m_notices.reset();
  if (m_window) DestroyWindow(m_window);
  for (HGDIOBJ o : {static_cast<HGDIOBJ>(m_font), static_cast<HGDIOBJ>(m_boldFont),
                    static_cast<HGDIOBJ>(m_stripBrush)})
    if (o) DeleteObject(o);
}

bool frmMain::registerClasses() {
  WNDCLASSEXW main{};
  main.cbSize = sizeof main;
  main.lpfnWndProc = &frmMain::windowProc;
  main.hInstance = m_instance;
  main.hIcon = loadIcon(m_instance, 32);
  main.hIconSm = loadIcon(m_instance, 16);
  main.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // A class background may be a system colour's index plus one; the one keeps index 0 from looking
  // like a null brush.
  main.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  main.lpszClassName = MainClass;

  // No background brush here: each picture box has its own, which pictureProc() uses to erase it.
  WNDCLASSEXW picture{};
  picture.cbSize = sizeof picture;
  picture.lpfnWndProc = &frmMain::pictureProc;
  picture.hInstance = m_instance;
  picture.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  picture.lpszClassName = PictureClass;

  // A second window in the same process finds the classes there already.
  WNDCLASSEXW known{};
  for (const WNDCLASSEXW* c : {&main, &picture})
    if (!GetClassInfoExW(m_instance, c->lpszClassName, &known) && !RegisterClassExW(c))
      return false;
  return true;
}

bool frmMain::create() {
  if (m_window) return true;
  if (!registerClasses()) return false;
  // Positions come from the screen's density, not from Windows' scaling of a bitmap.
  SetProcessDPIAware();
  if (HDC screen = GetDC(nullptr)) {
    m_dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  createFonts();
  m_stripBrush = CreateSolidBrush(
      RGB(layout::StripColour.red, layout::StripColour.green, layout::StripColour.blue));

  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  RECT outer{0, 0, layout::toPixels(layout::ClientWidth, m_dpi),
             layout::toPixels(layout::ClientHeight + layout::StatusBandHeight, m_dpi)};
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  m_window = CreateWindowExW(0, MainClass, title().c_str(), style, CW_USEDEFAULT,
                             CW_USEDEFAULT, outer.right - outer.left, outer.bottom - outer.top,
                             nullptr, nullptr, m_instance, this);
  if (!m_window) return false;
  createControls();
  return true;
}

std::wstring frmMain::title() const {
  return wide(m_simulated ? layout::SimulatedTitle : layout::Title);
}

void frmMain::createFonts() {
  // A negative height asks for the height of the characters without the internal leading. For
  // example, 8 points at 96 dpi would give 8 * 96 / 72 = 10.67, hence -11.
  const int height = -static_cast<int>(std::lround(layout::FontPoints * m_dpi / 72.0));
  const std::wstring face = wide(layout::FontFace);
  // Where the face is missing, Windows' font mapper gives the nearest sans-serif.
  auto make = [&](int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, face.c_str());
  };
  m_font = make(FW_NORMAL);
  m_boldFont = make(FW_BOLD);
}

// The result is not a normal RECT: right and bottom hold the width and the height, as
// CreateWindowExW() and SetWindowPos() want them. Do not pass it to calls that expect edges.
RECT frmMain::pixels(const layout::Place& p) const {
  return {layout::toPixels(p.left, m_dpi), layout::toPixels(p.top, m_dpi),
          layout::toPixels(p.width, m_dpi), layout::toPixels(p.height, m_dpi)};
}

void frmMain::createControls() {
  for (std::size_t i = 0; i < layout::Controls.size(); ++i)
    m_controls[i] = createControl(layout::Controls[i]);
  // The table runs from the top of the stack down: each goes below those before it.
  for (std::size_t i = 0; i < layout::Controls.size(); ++i)
    if (layout::Controls[i].in == layout::In::Window)
      SetWindowPos(m_controls[i], HWND_BOTTOM, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, HFONT font) {
    const HWND made = CreateWindowExW(0, cls, text, WS_CHILD | style, 0, 0, 0, 0, m_window,
                                      nullptr, m_instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return made;
  };
  m_status = make(L"STATIC", L"", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, m_font);
  m_resultText = make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, m_font);
  m_close = make(L"BUTTON", L"Close", WS_TABSTOP | BS_DEFPUSHBUTTON, m_boldFont);
  const RECT line = pixels(layout::StatusLine);
  SetWindowPos(m_status, nullptr, line.left, line.top, line.right, line.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

void frmMain::fitHeight(int contentBottom) {
  const RECT line = pixels(layout::StatusLine);
  const int top = contentBottom + layout::toPixels(layout::StatusLine.top - layout::ClientHeight,
                                                   m_dpi);
  SetWindowPos(m_status, nullptr, line.left, top, line.right, line.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE);
  RECT outer{0, 0, layout::toPixels(layout::ClientWidth, m_dpi),
             contentBottom + layout::toPixels(layout::StatusBandHeight, m_dpi)};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(m_window, GWL_STYLE)), FALSE,
                     0);
  SetWindowPos(m_window, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND frmMain::createControl(const layout::Control& c) {
  const wchar_t* cls = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  HBRUSH fill = nullptr;
  switch (c.kind) {
    case layout::Kind::Frame:
      // Disabled, so that nothing in it takes input; its labels are drawn by themselves, in
      // their normal colours.
      cls = L"BUTTON";
      style |= BS_GROUPBOX | WS_DISABLED | WS_CLIPSIBLINGS;
      break;
    case layout::Kind::CaptionLabel:
    case layout::Kind::ValueLabel:
      // SS_NOPREFIX shows an ampersand in a device's text as it is, instead of underlining the
      // letter after it.
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case layout::Kind::Track:
      cls = PictureClass;
      style |= WS_TABSTOP | WS_CLIPSIBLINGS;
      exStyle = WS_EX_CLIENTEDGE;  // the sunken three-dimensional border
      // A system brush belongs to Windows and must not be deleted, unlike m_stripBrush, which the
      // destructor frees.
      fill = GetSysColorBrush(COLOR_BTNFACE);
      break;
    case layout::Kind::Strip:
      cls = PictureClass;
      style |= WS_TABSTOP | WS_CLIPSIBLINGS | WS_BORDER;  // flat, in COLOR_WINDOWFRAME
      fill = m_stripBrush;
      break;
    case layout::Kind::Button:
      cls = L"BUTTON";
      style |= WS_TABSTOP | WS_CLIPSIBLINGS | BS_PUSHBUTTON;
      break;
  }
  const HWND parent = c.in == layout::In::Frame1 ? control("Frame1") : m_window;
  const RECT r = pixels(c.place);
  const HWND made = CreateWindowExW(exStyle, cls, wide(c.caption).c_str(), style, r.left, r.top,
                                    r.right, r.bottom, parent, nullptr, m_instance, nullptr);
  // pictureProc() finds its brush in the window's user data. The frame, which has no brush, uses
  // the same slot below for its old procedure.
  if (fill) SetWindowLongPtrW(made, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(fill));
  if (c.font != layout::Weight::None)
    SendMessageW(made, WM_SETFONT,
                 reinterpret_cast<WPARAM>(c.font == layout::Weight::Bold ? m_boldFont : m_font),
                 FALSE);
  if (c.kind == layout::Kind::Frame) {
    // The frame's labels ask it for their colours: it passes the question on to the window.
    SetWindowLongPtrW(made, GWLP_USERDATA, GetWindowLongPtrW(made, GWLP_WNDPROC));
    // The old procedure is stored before this switch, because frameProc() needs it for the first
    // message it gets.
    SetWindowLongPtrW(made, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&frmMain::frameProc));
  }
  return made;
}

// Gives null for a name that is not in the table, and for every name once the window has been
// destroyed.
HWND frmMain::control(std::string_view name) const {
  for (std::size_t i = 0; i < layout::Controls.size(); ++i)
    if (layout::Controls[i].name == name) return m_controls[i];
  return nullptr;
}

void frmMain::Load() {
  if (m_loaded || !m_window) return;
  m_loaded = true;

  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT outer{};
  GetWindowRect(m_window, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  SetWindowPos(m_window, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(m_window, SW_SHOW);
  SetFocus(control("Command4"));

  // The strip's width in twips does not depend on the screen: the layout's, saved before the
  // strip is hidden.
  const auto fullWidth = static_cast<std::int16_t>(layout::control("Pic").place.width);
  ShowWindow(control("Pic"), SW_HIDE);
  // Painted before discovery, which lets no message through: without the strip, which the
  // screen thus never shows before a transfer.
  UpdateWindow(m_window);

  const WindowFlow::Loaded loaded = m_flow.load(fullWidth);
  ShowDeviceInfo(loaded.identity);
  // Outside the flow: Load returns once the notice has been dismissed.
  if (loaded.notice) showBox(*loaded.notice, MB_OK | MB_ICONWARNING);
}

void frmMain::ShowDeviceInfo(const DeviceIdentity& identity) {
  auto show = [this](const char* label, const std::optional<std::string>& text) {
    // A field the device did not give keeps the text its label already has.
    if (text) SetWindowTextW(control(label), wide(*text).c_str());
  };
  show("lblManuf", identity.manufacturer);
  show("lblVersion", identity.version);
  show("lblProduct", identity.product);
  show("lblSerialNumber", identity.serialNumber);
}

void frmMain::showIdentity(const DeviceIdentity& identity) {
  auto show = [this](const char* label, const std::optional<std::string>& text) {
    SetWindowTextW(control(label), wide(text.value_or(std::string())).c_str());
  };
  show("lblManuf", identity.manufacturer);
  show("lblVersion", identity.version);
  show("lblProduct", identity.product);
  show("lblSerialNumber", identity.serialNumber);
}

LRESULT CALLBACK frmMain::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // CreateWindowExW() has not returned yet at this point, so m_window is set here for handle(),
  // which uses it for the messages that follow during creation.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<frmMain*>(create->lpCreateParams);
    self->m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages arrive even before WM_NCCREATE, when no object is attached yet; they get the
  // default treatment.
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->handle(message, wParam, lParam);
}

LRESULT frmMain::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const auto from = reinterpret_cast<HWND>(lParam);
        if (from == control("Command2")) m_flow.clickLoad();
        if (from == control("Command4")) m_flow.clickUpgrade();
        if (from == m_close) PostMessageW(m_window, WM_CLOSE, 0, 0);
      }
      return 0;
    case StepMessage:
      runStepIfCurrent(wParam);
      return 0;
    case BoxMessage:
      openNextBox();
      return 0;
    case NoticeMessage:
      m_flow.devicesChanged();
      return 0;
    case WM_TIMER:
      if (wParam == StepTimer) {
        KillTimer(m_window, StepTimer);
        runStepIfCurrent(m_stepGeneration);
      }
      return 0;
    case WM_CTLCOLORSTATIC:
      return colourStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
      if (m_flow.closeRequested()) DestroyWindow(m_window);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // No further turn of the loop comes once this returns.
      if (wParam) m_flow.endAtOnce();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      const HWND gone = m_window;
      m_window = nullptr;
      m_controls.fill(nullptr);
      return DefWindowProcW(gone, message, wParam, lParam);
    }
    default:
      return DefWindowProcW(m_window, message, wParam, lParam);
  }
}

// Sets the text colours in dc and returns the brush for the label's background. The brushes are
// system or stock objects, so nobody has to free them.
LRESULT frmMain::colourStatic(HDC dc, HWND label) {
  for (std::size_t i = 0; i < layout::Controls.size(); ++i) {
    if (m_controls[i] != label) continue;
    if (layout::Controls[i].kind == layout::Kind::CaptionLabel) {
      // The plain label: opaque, in the button face, with the button text.
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    if (layout::Controls[i].kind == layout::Kind::ValueLabel) {
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
  }
  // Reached for a control that is not a label, such as the frame, and for a handle that is not in
  // the table.
  return DefWindowProcW(m_window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                        reinterpret_cast<LPARAM>(label));
}

// A label asks its parent for colours, and for the labels in the frame that is the frame, not the
// window. Without this forwarding colourStatic() would never be asked about them.
LRESULT CALLBACK frmMain::frameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) != frame)
    return SendMessageW(GetParent(frame), message, wParam, lParam);
  const auto button = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(frame, GWLP_USERDATA));
  // The stored value may be a handle instead of a plain address, so it has to be called through
  // CallWindowProcW().
  return CallWindowProcW(button, frame, message, wParam, lParam);
}

LRESULT CALLBACK frmMain::pictureProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(box, &client);
      if (const auto fill = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(box, GWLP_USERDATA)))
        FillRect(reinterpret_cast<HDC>(wParam), &client, fill);
      // Non-zero tells Windows that the background has been dealt with.
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The pair is still needed: it marks the area as painted, and without it Windows would keep
      // sending WM_PAINT. BeginPaint() also triggers any pending erase, which is where the colour
      // comes from.
      BeginPaint(box, &paint);  // nothing is drawn into a picture box
      EndPaint(box, &paint);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(box);
      return 0;
    default:
      return DefWindowProcW(box, message, wParam, lParam);
  }
}

bool frmMain::preTranslate(const MSG& message) {
  if (!m_window || message.message != WM_KEYDOWN) return false;
  if (message.hwnd != m_window && !IsChild(m_window, message.hwnd)) return false;
  if (message.wParam == VK_TAB) {
    moveFocus(GetKeyState(VK_SHIFT) < 0);
    return true;
  }
  if (!resultShown()) return false;
  // Under a result: Escape closes, Enter clicks the button that has the focus (Close at first).
  if (message.wParam == VK_ESCAPE) {
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    return true;
  }
  if (message.wParam == VK_RETURN) {
    const HWND focus = GetFocus();
    if (focus == m_close || focus == control("Command2")) SendMessageW(focus, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

// Tab goes through the layout's order, skipping what is hidden or disabled; under a result,
// between Close and "2. Load Firmware".
void frmMain::moveFocus(bool backwards) {
  if (resultShown()) {
    const HWND load = control("Command2");
    const HWND next = GetFocus() == m_close && IsWindowVisible(load) ? load : m_close;
    SetFocus(next);
    return;
  }
  const auto order = layout::focusOrder();
  const HWND focus = GetFocus();
  const auto n = static_cast<int>(order.size());
  int at = -1;
  for (int i = 0; i < n; ++i)
    if (control(order[static_cast<std::size_t>(i)]) == focus) at = i;
  for (int k = 1; k <= n; ++k) {
    const int i = ((at < 0 ? (backwards ? 0 : -1) : at) + (backwards ? -k : k) + 2 * n) % n;
    const HWND next = control(order[static_cast<std::size_t>(i)]);
    if (IsWindowVisible(next) && IsWindowEnabled(next)) {
      SetFocus(next);
      return;
    }
  }
}

void frmMain::scheduleStep(Clock::Duration delay) {
  // Drops whatever was pending, so at most one step is waiting, and starts a new generation for
  // this one.
  cancelStep();
  // Rounded up, so that a step does not run before it is due.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  // A posted message comes before input and painting: while either waits, the step waits for a
  // timer, which comes after them.
  if (ms == 0 && HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) == 0) {
    PostMessageW(m_window, StepMessage, m_stepGeneration, 0);
    return;
  }
  // A zero delay that gave way to input or painting is raised to the shortest time a timer allows.
  SetTimer(m_window, StepTimer,
           static_cast<UINT>(std::clamp<long long>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM)),
           nullptr);
}

void frmMain::watchDevices(bool on) {
  m_notices.reset();
  if (!on || !m_window) return;
  if (std::unique_ptr<DeviceChanges> changes = m_platform.watchChanges()) {
    const HWND window = m_window;
    m_notices = std::make_unique<DeviceNoticeThread>(
        std::move(changes), [window] { PostMessageW(window, NoticeMessage, 0, 0); });
  }
}

// A posted message cannot be called back, so it is made stale instead: one posted with generation
// 7 arrives after the count has moved to 8 and is ignored.
void frmMain::cancelStep() {
  ++m_stepGeneration;
  if (m_window) KillTimer(m_window, StepTimer);
}

void frmMain::runStepIfCurrent(WPARAM generation) {
  if (generation != m_stepGeneration) return;
  // Moved on before the step runs, so the same step cannot run twice. Doing it afterwards would
  // make stale the message that runStep() may just have posted for the next one.
  ++m_stepGeneration;
  m_flow.runStep();
}

void frmMain::setButtons(std::string_view upgradeCaption, bool upgradeEnabled, bool loadEnabled) {
  if (resultShown()) {
    ShowWindow(m_resultText, SW_HIDE);
    ShowWindow(m_close, SW_HIDE);
    ShowWindow(control("Command4"), SW_SHOWNA);
    const RECT load = pixels(layout::control("Command2").place);
    SetWindowPos(control("Command2"), nullptr, load.left, load.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    fitHeight(layout::toPixels(layout::ClientHeight, m_dpi));
  }
  SetWindowTextW(control("Command4"), wide(upgradeCaption).c_str());
  EnableWindow(control("Command4"), upgradeEnabled);
  EnableWindow(control("Command2"), loadEnabled);
}

void frmMain::setStatus(const std::string& text) {
  SetWindowTextW(m_status, wide(text).c_str());
  UpdateWindow(m_status);
}

// The result takes the buttons' place, from the top of "Upgrade Firmware" down, as tall as its
// words need; Close under it, then "2. Load Firmware" where it may finish the update.
void frmMain::showResult(const std::string& text, bool loadEnabled) {
  const RECT upgrade = pixels(layout::control("Command4").place);  // left, top, width, height
  const RECT load = pixels(layout::control("Command2").place);
  const int gap = load.top - (upgrade.top + upgrade.bottom);
  const std::wstring words = wide(text);
  RECT measured{0, 0, load.right, 0};
  if (HDC dc = GetDC(m_resultText)) {
    const HGDIOBJ was = SelectObject(dc, m_font);
    DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &measured,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, was);
    ReleaseDC(m_resultText, dc);
  }
  SetWindowTextW(m_resultText, words.c_str());
  SetWindowPos(m_resultText, nullptr, load.left, upgrade.top, load.right, measured.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ShowWindow(control("Command4"), SW_HIDE);
  int bottom = upgrade.top + measured.bottom + gap;
  SetWindowPos(m_close, nullptr, upgrade.left, bottom, upgrade.right, upgrade.bottom,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  bottom += upgrade.bottom;
  const HWND loadButton = control("Command2");
  EnableWindow(loadButton, loadEnabled);
  if (loadEnabled) {
    SetWindowPos(loadButton, nullptr, load.left, bottom + gap, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    bottom += gap + load.bottom;
  } else {
    ShowWindow(loadButton, SW_HIDE);
  }
  const int below = layout::toPixels(layout::ClientHeight, m_dpi) - (load.top + load.bottom);
  fitHeight(bottom + below);
  SetFocus(m_close);
}

void frmMain::showStrip() {
  const HWND strip = control("Pic");
  const RECT r = pixels(layout::control("Pic").place);
  // r.bottom is the height here, as pixels() returns it. The width starts at zero, so an earlier
  // transfer's width does not show.
  SetWindowPos(strip, nullptr, 0, 0, 0, r.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(strip, SW_SHOWNA);
  // Paints before returning instead of waiting for the message loop. RDW_FRAME is needed because
  // the border lies outside the client area.
  RedrawWindow(strip, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
}

void frmMain::setStripWidth(float twips) {
  const HWND strip = control("Pic");
  // Scales by the screen's density and rounds to the nearest pixel: with 1440 twips to the inch,
  // 5055 twips are 337 pixels at 96 dpi, and at 144 dpi 505.5, hence 506.
  const int width = static_cast<int>(
      std::lround(twips * static_cast<float>(m_dpi) / static_cast<float>(layout::TwipsPerInch)));
  RECT now{};
  // The whole window including its border, since that is the width SetWindowPos() sets.
  GetWindowRect(strip, &now);
  // What the screen shows changes only with the width in pixels; a repaint for the same width
  // would cost more than sending the report.
  if (width == now.right - now.left) return;
  SetWindowPos(strip, nullptr, 0, 0, width, now.bottom - now.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(strip, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
}

void frmMain::putStopQuestion(const std::string& text) {
  m_boxes.push_back({true, MessageKind::Information, text, false});
  PostMessageW(m_window, BoxMessage, 0, 0);
}

void frmMain::putMessage(MessageKind kind, const std::string& text, bool thenClose) {
  m_boxes.push_back({false, kind, text, thenClose});
  PostMessageW(m_window, BoxMessage, 0, 0);
}

// From the window procedure, with no call of the flow's on the stack. The boxes open one after
// the other: one asked for while a box is open waits until that box has returned.
void frmMain::openNextBox() {
  if (m_boxOpen || m_boxes.empty()) return;
  Box box = std::move(m_boxes.front());
  m_boxes.pop_front();
  if (box.question) {
    // Unless the flow has ended meanwhile (the session ended): nothing is left to ask about.
    if (m_flow.running() && m_flow.questionOpen()) {
      const int answer = showBox(box.text, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
      m_flow.answerStop(answer == IDYES);
    }
  } else {
    showBox(box.text,
            MB_OK | static_cast<UINT>(box.kind == MessageKind::Warning ? MB_ICONWARNING
                                                                     : MB_ICONINFORMATION));
    if (box.thenClose) closeWindow();
  }
  if (!m_boxes.empty() && m_window) PostMessageW(m_window, BoxMessage, 0, 0);
}

int frmMain::showBox(const std::string& text, UINT type) {
  m_boxOpen = true;
  const int answer =
      MessageBoxW(m_window, wide(text).c_str(), title().c_str(), type);
  m_boxOpen = false;
  return answer;
}

// Posted: the close comes back to the flow (closeRequested) once its call has returned.
void frmMain::closeWindow() {
  if (m_window) PostMessageW(m_window, WM_CLOSE, 0, 0);
}

}  // namespace hidfw::win32
