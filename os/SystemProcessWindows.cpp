// hidfw-cli on Windows: console control events, a UTF-8 console, the wide command line, and the
// system's own HID interface.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "cli/Cli.h"
#include "device/DeviceStrings.h"
#include "os/SystemProcess.h"
#include "os/WindowsHidPlatform.h"

namespace hidfw::cli {
namespace {

// What the console handler sees; set while the one SystemProcess exists.
StopState* watched = nullptr;

// Windows lets a program that is told its console is closing about 5 s before it ends it; the
// update gets most of that to stop between two reports.
constexpr DWORD CloseGraceMs = 4000;

void quitAtOnce() {
  if (const sim::SimulationImages* images = watched->simulationImages.load()) images->removeNow();
  static constexpr char message[] =
      "\nhidfw-cli: quit at once on a second Ctrl-C; the board may be in its loader or partly "
      "written.\n";
  static constexpr char replayed[] =
      "\nhidfw-cli: quit at once on a second Ctrl-C; the replay touched no board.\n";
  const bool replaying = watched->replaying.load();
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), replaying ? replayed : message,
            static_cast<DWORD>(replaying ? sizeof replayed - 1 : sizeof message - 1), &written,
            nullptr);
  // Not ExitProcess: nothing of the program's may run while the main thread is mid-report.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(ExitCode::Interrupted));
}

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (watched->stopRequested.exchange(true)) quitAtOnce();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: the main thread gets the grace to stop between two
      // reports and end by itself, which ends this thread too.
      watched->stopRequested.store(true);
      Sleep(CloseGraceMs);
      if (const sim::SimulationImages* images = watched->simulationImages.load())
        images->removeNow();
      return TRUE;
    default:
      return FALSE;
  }
}

// The visible part of the console window that standard stream `which` is, if it is one; not the
// console's buffer, which holds the scrollback too.
std::optional<SMALL_RECT> consoleWindow(DWORD which) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(which), &info)) return std::nullopt;
  const SMALL_RECT& window = info.srWindow;
  if (window.Right < window.Left || window.Bottom < window.Top) return std::nullopt;
  return window;
}

}  // namespace

// Messages and paths are UTF-8 throughout, and the progress is redrawn with VT sequences; the
// console is told so while the program runs.
SystemProcess::SystemProcess(StopState& stop) {
  watched = &stop;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  const UINT before = GetConsoleOutputCP();
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) m_consoleCodePage = before;
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(err, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
    m_errConsoleMode = mode;
}

SystemProcess::~SystemProcess() {
  if (m_errConsoleMode) SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), *m_errConsoleMode);
  if (m_consoleCodePage != 0) SetConsoleOutputCP(m_consoleCodePage);
}

// A console names no $TERM; one that is set (by a shell from elsewhere) is heeded.
bool SystemProcess::errIsTerminal() const {
  DWORD mode = 0;
  const char* term = std::getenv("TERM");
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0 &&
         (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 && !(term && dumbTerminal(term));
}

std::optional<TerminalSize> SystemProcess::errTerminalSize() const {
  const std::optional<SMALL_RECT> window = consoleWindow(STD_ERROR_HANDLE);
  if (!window) return std::nullopt;
  return TerminalSize{static_cast<std::size_t>(window->Right - window->Left + 1),
                      static_cast<std::size_t>(window->Bottom - window->Top + 1)};
}

std::optional<std::size_t> SystemProcess::outColumns() const {
  const std::optional<SMALL_RECT> window = consoleWindow(STD_OUTPUT_HANDLE);
  if (!window) return std::nullopt;
  return static_cast<std::size_t>(window->Right - window->Left + 1);
}

// Not argv, which holds the command line in the ANSI code page.
std::vector<std::string> SystemProcess::arguments(int argc, char** argv) const {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    out.push_back(utf8FromUtf16({reinterpret_cast<const char16_t*>(wide[k]), wcslen(wide[k])}));
  LocalFree(wide);
  return out;
}

std::unique_ptr<HidPlatform> SystemProcess::hidPlatform() const {
  return makeWindowsHidPlatform();
}

AccessFacts SystemProcess::accessFacts() const { return {}; }

}  // namespace hidfw::cli
