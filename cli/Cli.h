#pragma once

// hidfw-cli: the command-line front end. Everything but the real environment lives here, so that
// a whole run can be made in-process against a simulated board and a manual clock.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/ThreadStarter.h"
#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "os/AccessProbe.h"
#include "update/FirmwareImage.h"
#include "update/StatusTable.h"

namespace hidfw::cli {

class Journal;

// hidfw-cli's exit status (update/StatusTable.h, beside the status each job's end gives).
using ExitCode = hidfw::ExitCode;

// What hidfw-cli does, for --help: the first sentence names the boards this build takes, as
// lsusb shows them ("1209:0001"), whatever the number of products.
std::string programDescription(const AcceptedDevices& accepted);

// What one run talks to.
struct Backend {
  std::shared_ptr<HidPlatform> platform;  // null when it could not be set up (see error)
  // Where the default images are looked for, in order (the first folder holding the name wins):
  // defaultImageFolders() on this computer, the simulation's own folder with --simulate.
  std::vector<std::filesystem::path> imageFolders;
  // An optional closing line, e.g. the simulated board's, on what it got from the images chosen.
  std::function<std::string(const ImageChoice&)> summary;
  // Who may open the boards, asked when one is refused for its permissions; without it, nothing
  // is known (no rule found, no group).
  AccessProbe access;
  std::string error;
  // The error is that of a file the command line named (a bad scenario): a usage error.
  bool fileRefused = false;
  // Where the boards' locks are taken (os/BoardLock.h), so that no two runs on this computer drive
  // one board at once; none for boards that only this process sees (the simulation's).
  std::optional<std::filesystem::path> boardLocks;
};

using BackendFactory = std::function<Backend()>;
// The simulation, with this many boards.
using SimulationFactory = std::function<Backend(int boards)>;
// The simulation that a scenario file describes (--simulate-scenario FILE).
using ScenarioFactory = std::function<Backend(const std::filesystem::path& file)>;

// What a --watch keeps of the boards it was given, told after each look for boards.
struct StationKept {
  std::size_t jobs = 0;            // boards whose job was not let go of yet
  std::size_t outcomes = 0;        // outcomes kept for the summary's table
  std::size_t reportRows = 0;      // rows of the report (the block's, the events' names)
  std::size_t reportMessages = 0;  // messages kept to be said after the block
  std::size_t returnable = 0;      // ports whose last board may be said to be back
  std::size_t boards = 0;          // every board done with, as the summary counts them
};

struct CliEnvironment {
  BackendFactory realBackend;       // the boards on this computer
  SimulationFactory simulatedBackend;  // the simulated boards; made only for --simulate
  ScenarioFactory scenarioBackend;     // made only for --simulate-scenario
  Clock& clock;
  // Only the listing (and only JSON with list --json), help and version. What cannot be written
  // there is an error.
  std::ostream& out;
  // Every message, the progress and the -v log. What cannot be written there is lost: the board
  // matters more than the text.
  std::ostream& err;
  bool errIsTerminal = false;
  // The size of that terminal, asked at each redraw of the progress; 80 by 24 when not set.
  TerminalSizeQuery errTerminalSize;
  // True once the user asked to stop; asked between two reports and during every wait, from the
  // thread of every board's job at once with --all.
  std::function<bool()> interruptRequested;
  // How often a wait looks for the board again.
  Clock::Duration pollInterval = std::chrono::milliseconds(500);
  // The width --help is wrapped to: standard output's terminal's, 80 columns when it is none.
  std::size_t outColumns = 80;
  // The system's journal, for --journal; null, or a null journal, where the system has none.
  std::function<std::unique_ptr<Journal>()> journal;
  // Standard error is the journal (a service's): each board's result goes to the journal as an
  // entry of its own without --journal too.
  bool errIsJournal = false;
  // Told what a --watch keeps, after each look for boards (null: nobody asks).
  std::function<void(const StationKept&)> stationKept;
  // Starts the thread of each board's job with --all and --watch. A board whose thread cannot be
  // had is sent nothing and fails alone (cannot-start).
  ThreadStarter startThread = startSystemThread;
  // Told when the run replays a session trace instead of driving boards (before its first call),
  // so that what the program says if it must quit at once is not about a board.
  std::function<void()> replayStarted = {};
};

// The same environment with another clock and other streams: everything else is passed on as it
// is, so that a run inside a run (a replay, a run whose output is watched) misses no field.
CliEnvironment withClockAndStreams(const CliEnvironment& env, Clock& clock, std::ostream& out,
                                   std::ostream& err);

// Runs hidfw-cli with the given arguments (argv[0] is the program's name) and returns its exit
// status.
int runCli(int argc, char** argv, CliEnvironment& env);

}  // namespace hidfw::cli
