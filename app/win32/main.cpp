// hidfw.exe: the window on Windows. With --simulate it runs against a simulated board and sample
// images instead of real hardware. What the user must know once the window has gone (the
// simulated board's summary, advice about a board left unfinished) goes to standard error when
// the program was given one.

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>

#include "app/ExitStatus.h"
#include "app/win32/frmMain.h"
#include "os/ProgramFolder.h"
#include "os/WindowsHidPlatform.h"
#include "sim/Simulation.h"
#include "update/Messages.h"

namespace {

void tellStandardError(const std::string& line) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void tellUser(const std::string& text) {
  MessageBoxW(nullptr, hidfw::win32::wide(text).c_str(),
              hidfw::win32::wide(hidfw::layout::Title).c_str(), MB_OK | MB_ICONERROR);
}

int runWindow(HINSTANCE instance, hidfw::HidPlatform& platform, const hidfw::ImageChoice& images) {
  hidfw::SteadyClock clock;
  hidfw::win32::frmMain window(instance, platform, images, hidfw::AcceptedDevices{}, clock);
  if (!window.create()) {
    tellStandardError("hidfw: the window could not be created (Windows error " +
                      std::to_string(GetLastError()) + ")");
    return hidfw::WindowExit::CannotStart;
  }
  window.Load();
  // The process lives as long as the window: the loop ends when it has been destroyed.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.preTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (const std::string advice = window.flow().adviceOnLeaving(); !advice.empty())
    tellStandardError("hidfw: " + advice);
  return window.exitStatus();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  bool simulate = false;
  for (int i = 1; argv && i < argc; ++i) {
    if (std::wstring(argv[i]) == L"--simulate") {
      simulate = true;
      continue;
    }
    tellUser("hidfw.exe takes one option, --simulate, which runs the window against a simulated "
             "board.");
    LocalFree(argv);
    return hidfw::WindowExit::UsageError;
  }
  LocalFree(argv);

  if (simulate) {
    hidfw::sim::Simulation simulation;
    if (!simulation.imageFiles().ok()) {
      tellUser("The sample images could not be written: " + simulation.imageFiles().error());
      return hidfw::WindowExit::CannotStart;
    }
    const int status = runWindow(instance, simulation.platform(), simulation.images());
    tellStandardError(simulation.summary());
    return status;
  }
  const std::unique_ptr<hidfw::HidPlatform> platform = hidfw::makeWindowsHidPlatform();
  if (!platform) {
    tellUser(hidfw::hidLibraryFailedText());
    return hidfw::WindowExit::CannotStart;
  }
  return runWindow(instance, *platform, hidfw::ImageChoice{hidfw::defaultImageFolders(), {}});
}
