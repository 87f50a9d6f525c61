#pragma once

// hidfw-cli's process as the operating system runs it, one file per system
// (SystemProcessPosix.cpp, SystemProcessWindows.cpp): how the user asks it to stop, the standard
// streams, the arguments and the real HID platform.

#include <atomic>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "device/HidPlatform.h"
#include "os/AccessProbe.h"
#include "sim/SampleImages.h"

namespace hidfw::cli {

// What a stop request may see: whether one was made, and the simulation's images while they
// exist. Lock-free, so that a signal handler may use it.
struct StopState {
  std::atomic<bool> stopRequested{false};
  std::atomic<const sim::SimulationImages*> simulationImages{nullptr};
  std::atomic<bool> replaying{false};  // a session trace answers, no board is touched
};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const sim::SimulationImages*>::is_always_lock_free);

// Made once, first thing in main, and kept to its end. The first stop request (Ctrl-C; SIGTERM,
// SIGHUP on POSIX; closing the console window on Windows) asks the update to stop between two
// reports; the second ends the program at once, perhaps in the middle of a report: the
// simulation's images are removed, a line says so, and the exit status is that of a stop.
class SystemProcess {
 public:
  explicit SystemProcess(StopState& stop);
  ~SystemProcess();
  SystemProcess(const SystemProcess&) = delete;
  SystemProcess& operator=(const SystemProcess&) = delete;

  // Whether standard error is a terminal (a console), on which lines can be redrawn in place: with
  // a carriage return, and for a block of lines (one per board) with the VT sequences that move
  // the cursor up and clear a line's end. A Windows console that does not take those (before
  // Windows 10), and a terminal that $TERM calls dumb (or, on POSIX, does not name), count as
  // none: the progress is written as plain lines there, as when piped.
  bool errIsTerminal() const;
  // The size of that terminal's window; nullopt when standard error is none.
  std::optional<TerminalSize> errTerminalSize() const;

  // The width of standard output's terminal (its console on Windows) in columns, or nullopt when
  // it is none.
  std::optional<std::size_t> outColumns() const;

  // The command line as UTF-8, argv[0] first.
  std::vector<std::string> arguments(int argc, char** argv) const;

  // The boards on this computer, through the system's own HID interface.
  std::unique_ptr<HidPlatform> hidPlatform() const;

  // Who may open the boards: the udev rule and the user's group on Linux; on Windows nothing
  // (its advice needs none).
  AccessFacts accessFacts() const;

 private:
  // Both on Windows only: the console's output code page before ours (0 if untouched), and
  // standard error's console mode before ours.
  [[maybe_unused]] unsigned m_consoleCodePage = 0;
  std::optional<unsigned long> m_errConsoleMode;
  // On POSIX only: standard output's own buffer (os/StandardOutput.h), and std::cout's before it.
  std::unique_ptr<std::streambuf> m_out;
  std::streambuf* m_outBefore = nullptr;
};

}  // namespace hidfw::cli
