#pragma once

// --record FILE, --record-without-data and --replay FILE for both windows (the Qt one and the
// Win32 one): the window over a board whose every call is written to a session trace, or over the
// boards of a trace, answered from it on the trace's clock. The window itself knows of neither.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/Clock.h"
#include "device/HidPlatform.h"

namespace hidfw {

// What the command line says about session traces.
struct WindowTraceOptions {
  std::optional<std::string> record;  // --record FILE
  bool recordWithoutData = false;
  std::optional<std::string> replay;   // --replay FILE
  std::vector<std::string> arguments;  // the program's arguments, for the trace's first line
};

// The options' help, in the words of both windows.
namespace windowTraceHelp {
inline constexpr const char* Record =
    "Write every call to the board, with what each answered, to <file>, a session trace for a "
    "bug report (JSON Lines): it holds the board's name and serial number, and the image's bytes "
    "unless --record-without-data. hidfw-cli --help says more.";
inline constexpr const char* RecordWithoutData =
    "With --record, keep each report's length and SHA-256 instead of its bytes, for an image "
    "that may not be shared.";
inline constexpr const char* Replay =
    "Answer every call to the board from the session trace <file> instead of the board, on the "
    "trace's clock; the first call that differs from the trace ends the window with exit status "
    "1 and says where.";
}  // namespace windowTraceHelp

// What the options cannot mean together (with --simulate or not); empty when they fit.
std::string windowTraceProblem(const WindowTraceOptions& options, bool simulate);

// A line for the user, without the program's name.
using WindowTell = std::function<void(const std::string& line)>;
// The window's whole run over a board on a clock, to its exit status; what it has to say once the
// window has gone (advice about the board) goes to `leaving`.
using WindowRun = std::function<int(HidPlatform& board, Clock& clock, const WindowTell& leaving)>;

// The window over `platform` on `clock`, and with --record every call it makes written to the
// trace file as it is made. CannotStart, with `tell` told why, when the file cannot be written.
int runRecorded(HidPlatform& platform, Clock& clock, const WindowTraceOptions& options,
                const WindowTell& tell, const WindowRun& run);

// The window over the boards of the trace that --replay names, on the trace's clock. At the first
// call that differs, `endLoop` is told (from the thread that made the call) and should end the
// window's loop; the run then exits 1, with `tell` told where the run and the trace parted, and
// nothing of what the window would say on leaving, which is about a session that never was.
// CannotStart when the trace cannot be replayed.
int runReplayed(const WindowTraceOptions& options, const WindowTell& tell,
                const std::function<void()>& endLoop, const WindowRun& run);

}  // namespace hidfw
