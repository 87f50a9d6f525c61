#include "app/common/WindowTrace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "app/ExitStatus.h"
#include "device/AcceptedDevices.h"
#include "device/RecordingPlatform.h"
#include "device/SessionReplay.h"
#include "update/PathText.h"
#include "update/TraceHeader.h"

namespace hidfw {

std::string windowTraceProblem(const WindowTraceOptions& options, bool simulate) {
  if (options.replay && (simulate || options.record))
    return "--replay takes the board from its trace: it goes with neither --simulate nor --record";
  if (options.recordWithoutData && !options.record) return "--record-without-data needs --record";
  return {};
}

int runRecorded(HidPlatform& platform, Clock& clock, const WindowTraceOptions& options,
                const WindowTell& tell, const WindowRun& run) {
  if (!options.record) return run(platform, clock, tell);
  trace::TraceFile file(pathFromUtf8(*options.record));
  if (!file.ok()) {
    tell("the session cannot be recorded to " + *options.record + ": " + file.error());
    return WindowExit::CannotStart;
  }
  // The window's threads only note the first line lost; it is said once the window has gone.
  std::mutex lostMutex;
  std::optional<trace::TraceFile::Loss> lost;
  trace::RecordingPlatform recorder(
      platform, clock,
      trace::headerFor("hidfw", options.arguments, options.recordWithoutData, AcceptedDevices{}),
      trace::sha256Digest(), [&](const std::string& line) {
        if (std::optional<trace::TraceFile::Loss> loss = file.writeLine(line)) {
          const std::lock_guard lock(lostMutex);
          lost = std::move(loss);
        }
      });
  if (lost) {
    tell("the session cannot be recorded to " + *options.record + ": " + lost->error);
    return WindowExit::CannotStart;
  }
  const int status = run(recorder, clock, tell);
  const std::lock_guard lock(lostMutex);
  if (!lost) return status;
  tell("the session trace " + *options.record + " could not take line " +
       std::to_string(lost->line) +
       (lost->call.empty() ? std::string{} : " (a \"" + lost->call + "\" call)") + ": " +
       lost->error + "; the trace ends before that line");
  return status == 0 ? 1 : status;
}

int runReplayed(const WindowTraceOptions& options, const WindowTell& tell,
                const std::function<void()>& endLoop, const WindowRun& run) {
  std::string error;
  const std::unique_ptr<trace::SessionReplay> replay = trace::SessionReplay::open(
      pathFromUtf8(options.replay.value_or(std::string{})), AcceptedDevices{},
      trace::sha256Digest(), error);
  if (!replay) {
    tell("the session trace " + options.replay.value_or(std::string{}) +
         " cannot be replayed: " + error);
    return WindowExit::CannotStart;
  }
  std::atomic<bool> differed{false};
  replay->onDifference([&differed, endLoop](const std::string&) {
    differed = true;
    endLoop();
  });
  const int status = run(replay->platform(), replay->clock(), [&](const std::string& line) {
    if (!differed) tell(line);
  });
  if (const std::optional<std::string> difference = replay->finish()) {
    tell(*difference);
    return 1;
  }
  return status;
}

}  // namespace hidfw
