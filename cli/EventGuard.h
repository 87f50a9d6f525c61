#pragma once

// With --json, every run of upgrade, load or check ends with an event on standard output. Where
// the run ended before any was written (the boards could not be listed, the slots file or an
// image manifest could not be used, an option's value not understood...), the guard writes the
// `failed` event and the summary a refusal before any board is found writes, with the exit code
// and the words said on standard error.

#include <iosfwd>
#include <memory>
#include <string>

#include "cli/Cli.h"

namespace hidfw::cli {

class EventGuard {
 public:
  // The run is to be made with environment() in place of `env`: its standard output counted, the
  // start of its standard error kept for the words.
  explicit EventGuard(CliEnvironment& env);
  ~EventGuard();
  EventGuard(const EventGuard&) = delete;
  EventGuard& operator=(const EventGuard&) = delete;

  CliEnvironment& environment();
  // The run ended with `code`: the events, when it wrote none and did not end well.
  void ended(ExitCode code);

 private:
  struct Streams;
  CliEnvironment& m_env;
  std::unique_ptr<Streams> m_streams;
};

}  // namespace hidfw::cli
