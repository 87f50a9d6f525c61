#pragma once

// What one run of a command talks to: the backend (behind the --record trace and the -v log when
// they are on), the console, the clock and the user's stop.

#include <memory>
#include <optional>
#include <string>

#include "cli/BoardListing.h"
#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Console.h"
#include "device/AcceptedDevices.h"
#include "device/LoggingPlatform.h"
#include "device/RecordingPlatform.h"
#include "device/SharedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::cli {

class Session {
 public:
  Session(CliEnvironment& env, const CommonOptions& common);

  // False (with the error written) when the backend could not be set up.
  bool start();

  // Listed and opened from any thread, behind one lock.
  HidPlatform& platform() { return *m_platform; }
  Console& console() { return m_console; }
  Clock& clock() { return m_env.clock; }
  const AcceptedDevices& accepted() const { return m_accepted; }

  // False once a line of the --record trace could not be written (said once on the console).
  bool traceWritten() const { return !m_traceFile || m_traceFile->linesWritten(); }

  // True once the user asked to stop; the --record trace has where each thread first saw it.
  bool interrupted() const;
  // Sleeps until the clock reads `at`, in slices short enough that a stop is noticed at once;
  // false as soon as a stop was asked for.
  bool sleepUntil(Clock::Duration at);

  // Who may open the boards (asked when one was refused for its permissions).
  AccessFacts accessFacts() const { return m_backend.access ? m_backend.access() : AccessFacts{}; }
  // Where the boards' locks are taken; none where this backend's boards need none.
  const std::optional<std::filesystem::path>& boardLocks() const { return m_backend.boardLocks; }

  // The accepted boards; nullopt, with the error written, when the system's listing failed.
  std::optional<BoardListing> listBoards(Handles handles);
  // What the last listing that failed said.
  const std::string& listingFailure() const { return m_listingFailure; }
  // Where the images come from: the backend's folders, or the one file given.
  ImageChoice images(const std::optional<std::string>& fixedImage) const;
  // The closing line of the simulation, if there is one, on what the board got from `images`.
  void summary(const ImageChoice& images);

 private:
  void traceLost(const trace::TraceFile::Loss& loss);

  CliEnvironment& m_env;
  const CommonOptions& m_common;
  Console m_console;
  std::string m_listingFailure;
  Backend m_backend;
  std::unique_ptr<trace::TraceFile> m_traceFile;      // with --record
  std::unique_ptr<trace::RecordingPlatform> m_recorder;
  std::unique_ptr<LoggingPlatform> m_logger;
  std::unique_ptr<SharedPlatform> m_shared;  // the one way in, for every board's job
  HidPlatform* m_platform = nullptr;
  AcceptedDevices m_accepted;
};

}  // namespace hidfw::cli
