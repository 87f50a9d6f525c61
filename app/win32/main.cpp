// hidfw.exe: the window on Windows. With --simulate it runs against a simulated board and sample
// images instead of real hardware; with --record it writes a session trace of every call to the
// board, and with --replay it answers them from one. What the user must know once the window has
// gone (the simulated board's summary, advice about a board left unfinished, where a replay
// differed from its trace) goes to standard error when the program was given one.

#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/common/WindowTrace.h"
#include "app/win32/frmMain.h"
#include "os/ProgramFolder.h"
#include "os/WindowsHidPlatform.h"
#include "sim/Simulation.h"
#include "update/Messages.h"
#include "update/PathText.h"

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

// A line of the program's on standard error.
void tellError(const std::string& line) { tellStandardError("hidfw: " + line); }

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// With --exit-when-done, and for a replay, which must end by itself, the window closes once the
// last record has gone instead of showing the result. A recorded or replayed session has no
// looks for boards before a click: its calls must not hang on how long the user took to click.
struct Ending {
  hidfw::WindowEnding ending = hidfw::WindowEnding::ShowResult;
  bool lookForBoards = true;
  bool simulated = false;  // the title says so
};

int runWindow(HINSTANCE instance, hidfw::HidPlatform& platform, hidfw::Clock& clock,
              const hidfw::ImageChoice& images, const Ending& ending,
              const hidfw::WindowTell& leaving) {
  hidfw::win32::frmMain window(instance, platform, images, hidfw::AcceptedDevices{}, clock, {},
                               ending.ending, ending.lookForBoards);
  window.setSimulated(ending.simulated);
  if (!window.create()) {
    tellStandardError("hidfw: the window could not be created (Windows error " +
                      std::to_string(GetLastError()) + ")");
    return hidfw::WindowExit::CannotStart;
  }
  window.Load();
  // The process lives as long as the window: the loop ends when it has been destroyed, or when a
  // replay differed from its trace.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.preTranslate(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (const std::string advice = window.flow().adviceOnLeaving(); !advice.empty())
    leaving(advice);
  return window.exitStatus();
}

// The window's run over a board, recorded with --record.
hidfw::WindowRun windowOver(HINSTANCE instance, const hidfw::ImageChoice& images,
                            Ending ending) {
  return [instance, images, ending](hidfw::HidPlatform& board, hidfw::Clock& clock,
                                    const hidfw::WindowTell& leaving) {
    return runWindow(instance, board, clock, images, ending, leaving);
  };
}

hidfw::ImageChoice withImage(hidfw::ImageChoice images,
                             const std::optional<std::filesystem::path>& image) {
  if (image) images.fixedImage = image;
  return images;
}

// The options, as a usage error names them.
std::string usage() {
  return std::string("hidfw.exe takes these options:\n") +
         "--simulate: use a simulated board and sample images instead of real hardware.\n" +
         "--image FILE: " + hidfw::windowFlowHelp::Image + "\n" +
         "--exit-when-done: " + hidfw::windowFlowHelp::ExitWhenDone + "\n" +
         "--record FILE: " + hidfw::windowTraceHelp::Record + "\n" +
         "--record-without-data: " + hidfw::windowTraceHelp::RecordWithoutData + "\n" +
         "--replay FILE: " + hidfw::windowTraceHelp::Replay;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> arguments;
  for (int i = 1; argv && i < argc; ++i) arguments.push_back(narrow(argv[i]));
  LocalFree(argv);

  bool simulate = false;
  Ending ending;
  std::optional<std::filesystem::path> image;  // --image: the one file every board is sent
  hidfw::WindowTraceOptions trace;
  trace.arguments = arguments;
  std::string problem;
  for (std::size_t i = 0; i < arguments.size() && problem.empty(); ++i) {
    const std::string& a = arguments[i];
    const bool takesFile = a == "--record" || a == "--replay" || a == "--image";
    if (takesFile && i + 1 == arguments.size()) {
      problem = a + " needs a file";
    } else if (a == "--simulate") {
      simulate = true;
    } else if (a == "--image") {
      image = hidfw::pathFromUtf8(arguments[++i]);
    } else if (a == "--exit-when-done") {
      ending.ending = hidfw::WindowEnding::CloseWhenDone;
    } else if (a == "--record-without-data") {
      trace.recordWithoutData = true;
    } else if (a == "--record") {
      trace.record = arguments[++i];
    } else if (a == "--replay") {
      trace.replay = arguments[++i];
    } else {
      problem = "unknown option \"" + a + "\"";
    }
  }
  if (problem.empty()) problem = hidfw::windowTraceProblem(trace, simulate);
  if (trace.record) ending.lookForBoards = false;
  if (!problem.empty()) {
    tellError(problem + ".\n" + usage());
    tellUser(problem + ".\n\n" + usage());
    return hidfw::WindowExit::UsageError;
  }

  if (trace.replay) {
    const DWORD loopThread = GetCurrentThreadId();
    return hidfw::runReplayed(
        trace, tellError,
        [loopThread] {
          // A message box that is open ends too, and passes the request on to the window's loop.
          if (GetCurrentThreadId() == loopThread)
            PostQuitMessage(1);
          else
            PostThreadMessageW(loopThread, WM_QUIT, 1, 0);
        },
        windowOver(instance, hidfw::ImageChoice{hidfw::defaultImageFolders(), {}},
                   Ending{hidfw::WindowEnding::CloseWhenDone, false}));
  }

  hidfw::SteadyClock clock;
  if (simulate) {
    ending.simulated = true;
    hidfw::sim::Simulation simulation;
    if (!simulation.imageFiles().ok()) {
      tellUser(hidfw::sampleImagesFailedText(simulation.imageFiles().error()));
      return hidfw::WindowExit::CannotStart;
    }
    const int status =
        hidfw::runRecorded(simulation.platform(), clock, trace, tellError,
                           windowOver(instance, withImage(simulation.images(), image), ending));
    tellStandardError(simulation.summary());
    return status;
  }
  const std::unique_ptr<hidfw::HidPlatform> platform = hidfw::makeWindowsHidPlatform();
  if (!platform) {
    tellUser(hidfw::hidLibraryFailedText());
    return hidfw::WindowExit::CannotStart;
  }
  return hidfw::runRecorded(
      *platform, clock, trace, tellError,
      windowOver(instance, hidfw::ImageChoice{hidfw::defaultImageFolders(), image}, ending));
}
