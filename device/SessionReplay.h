#pragma once

// A recorded session played back: a HidPlatform that answers every call from a session trace
// (device/SessionTrace.h) and checks each call the program makes against the one the trace has,
// and a clock that runs on the trace's times, so that a wait of 30 s replays in no time.
//
// Calls are taken in the trace's order, thread by thread: each thread of the program follows the
// thread of the trace whose first call is the one it makes first, so boards' jobs on threads of
// their own may interleave as they like. The first call that differs from the trace (another call,
// another handle, other bytes, or a call after the trace's last) is a difference: the handler is
// told, in words that name the line, what the trace has and what the program did, and that call
// and every one after it fail. After a failure that the trace answered on a handle, the trace's
// later calls on that handle are passed over when the program does something else: a trace edited
// to refuse a report ends the run there, as the board's refusal would have.
//
// A trace that has the user's stop ("stop", where a thread of the recorded program saw it) asks
// the replayed run to stop at the same point: stopRequested() is true on a thread from that line of
// its trace's thread on.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "device/SessionTrace.h"

namespace hidfw::trace {

class SessionReplay {
 public:
  // The trace read from `in` (or the file at `path`); null, with `error` saying why, when it is
  // not a trace this build can replay: not JSON Lines of this schema, or recorded by a build that
  // accepts other boards. `digest` checks the reports of a trace that keeps only their SHA-256.
  static std::unique_ptr<SessionReplay> read(std::istream& in, const AcceptedDevices& accepted,
                                             Digest digest, std::string& error);
  static std::unique_ptr<SessionReplay> open(const std::filesystem::path& path,
                                             const AcceptedDevices& accepted, Digest digest,
                                             std::string& error);
  ~SessionReplay();

  const TraceHeader& header() const;
  HidPlatform& platform();
  Clock& clock();

  // Whether the user of the recorded run had asked it to stop by this point of the calling
  // thread's calls; always false for a trace without a "stop" line.
  bool stopRequested();

  // Told once, at the first difference, from the thread that made the call.
  void onDifference(std::function<void(const std::string& message)> handler);
  // Once the run has ended: the first difference, or, when there was none, the first call of the
  // trace that the program did not make; nothing when the run made every call of the trace.
  std::optional<std::string> finish();
  // Whether the call that differs was a close: the program let go of the board of its own accord
  // (an image it refused, say), not for an answer the replay failed.
  bool differedOnClose() const;

  struct State;

 private:
  explicit SessionReplay(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace hidfw::trace
