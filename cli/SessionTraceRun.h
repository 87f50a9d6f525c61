#pragma once

// --record and --replay: a run whose platform calls are written to a session trace, or answered
// from one (device/SessionTrace.h).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "device/AcceptedDevices.h"
#include "device/SessionReplay.h"
#include "device/SessionTrace.h"

namespace hidfw::cli {

// A stream that passes everything on to another one until it is shut, and then keeps what it is
// given instead, for kept() to return.
class ShutStream final : public std::ostream {
 public:
  explicit ShutStream(std::ostream& target);
  void shut() { m_buffer.open = false; }
  // What was written since the stream was shut.
  std::string kept();

 private:
  struct Buffer final : std::streambuf {
    explicit Buffer(std::streambuf* to) : target(to) {}
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override;
    std::streambuf* target;
    std::atomic<bool> open{true};
    std::mutex keptMutex;
    std::string kept;
  };
  Buffer m_buffer;
};

// A run of hidfw-cli answered from a session trace: the boards are the trace's, the clock runs on
// its times, the user's stop comes where the trace has it, and the first call that differs from it
// ends the run's output; finish() then says why, and the run exits 1.
class ReplayRun {
 public:
  // Null, with the error written on `env.err`, when the trace cannot be replayed. A trace recorded
  // with --simulate is replayed with the simulation's own images, made again as it made them,
  // unless `imagesGiven` (--image or --images): the boards of such a trace were sent those. A trace
  // recorded by another program or version, or with another command line than `arguments` (this
  // run's), is said once before the replay: it may well differ from it.
  static std::unique_ptr<ReplayRun> start(CliEnvironment& env, const std::string& path,
                                          bool imagesGiven,
                                          const std::vector<std::string>& arguments);

  // The environment the command runs in.
  CliEnvironment& environment() { return *m_env; }
  // The exit status of the run, once the command has returned `code`.
  ExitCode finish(ExitCode code);

 private:
  ReplayRun(CliEnvironment& env, std::unique_ptr<trace::SessionReplay> replay,
            Backend simulation);

  CliEnvironment& m_outer;
  std::unique_ptr<trace::SessionReplay> m_replay;
  Backend m_simulation;  // with a trace of --simulate: keeps its images' folder while the run goes
  ShutStream m_out;
  ShutStream m_err;
  std::unique_ptr<CliEnvironment> m_env;
};

}  // namespace hidfw::cli
