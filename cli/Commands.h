#pragma once

// The three commands of hidfw-cli, once the command line has been understood.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "update/RunJob.h"

namespace hidfw::cli {

class SlotNames;

struct CommonOptions {
  // How many simulated boards to work with instead of real ones (--simulate alone: one); none
  // without --simulate. Once --simulate is given, whatever its value, the real boards are never
  // reached.
  std::optional<int> simulate;
  // --simulate-scenario's file, and the simulation made from it as soon as the command line was
  // understood (so that a bad file is a usage error before anything is listed); the real boards
  // are never reached either.
  std::optional<std::string> scenarioFile;
  std::shared_ptr<const Backend> scenario;
  bool quiet = false;
  int verbosity = 0;  // -v: every platform call but single reports; -vv: every call
  std::optional<std::string> record;  // the session trace every platform call is written to
  bool recordWithoutData = false;     // each report's length and SHA-256 instead of its bytes
  std::vector<std::string> arguments; // the command line after the program's name, for the trace
  std::optional<std::string> slotsFile;  // --slots
  // The slots file read, null without --slots: a board is shown by its slot's name.
  std::shared_ptr<SlotNames> slotNames;
};

struct ListOptions {
  bool json = false;
};

using Flow = UpdateFlow;

struct UpdateOptions {
  Flow flow = Flow::Upgrade;
  std::optional<std::string> image;
  // The SHA-256 the image must have (64 lowercase hex digits), with or without --image.
  std::optional<std::string> expectSha256;
  // The image manifest: per product ID the image and its SHA-256 (instead of --image).
  std::optional<std::string> images;
  // Each a path, a port or a serial number: one names the board to update, several update those
  // boards at once, as --all does with every board attached.
  std::vector<std::string> boards;
  double timeoutSeconds = 0;
  Clock::Duration timeout() const {
    return std::chrono::duration_cast<Clock::Duration>(
        std::chrono::duration<double>(timeoutSeconds));
  }
  bool all = false;    // every accepted board at once, each by a job on a thread of its own
  bool watch = false;  // --all and keep going: every board plugged in later too, until a stop
  // With --watch: how long a port must stand empty after a board's job ended before a board on
  // it is taken for a new one.
  double rearmSeconds = 5;
  Clock::Duration rearm() const {
    return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(rearmSeconds));
  }
  // With --watch: a stop ends the run with exit 0, whatever the boards' results (a service's
  // ordinary end); a record that could not be written still fails it.
  bool stopIsSuccess = false;
  bool json = false;   // JSON Lines events on standard output
  std::optional<std::string> log;  // the history file a line is appended to per board
  bool journal = false;  // an entry per board in the system's journal
  // check: everything up to the first byte sent, then what would be sent to each board; nothing
  // is sent.
  bool checkOnly = false;
};

ExitCode runList(CliEnvironment& env, const CommonOptions& common, const ListOptions& options);
// upgrade or load: the one board chosen, every board attached (--all), or every board plugged
// in until a stop (--watch).
ExitCode runUpdate(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options);
// check: the boards an upgrade (or with `flow` Load, a load) would take, and what it would send
// each of them, with nothing sent.
ExitCode runCheck(CliEnvironment& env, const CommonOptions& common, UpdateOptions options);

}  // namespace hidfw::cli
