// hidfw-cli on this computer: the real boards (or, with --simulate, the simulated one), the
// steady clock, standard output and error, and Ctrl-C.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "device/HidapiPlatform.h"
#include "sim/Simulation.h"
#include "update/ProgramFolder.h"

namespace {

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopRequested.store(true); }

// SIGINT and SIGTERM ask the update to stop between two reports. The handler is reset by the
// first signal, so that a second Ctrl-C ends the program at once. SA_RESTART lets a call that is
// under way (a report) finish.
void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

hidfw::cli::Backend realBackend() {
  hidfw::cli::Backend backend;
  backend.platform = hidfw::makeHidapiPlatform();
  backend.imageFolder = hidfw::programFolder();
  if (!backend.platform) backend.error = "The HID library could not be started.";
  return backend;
}

hidfw::cli::Backend simulatedBackend() {
  hidfw::cli::Backend backend;
  auto simulation = std::make_shared<hidfw::sim::Simulation>();
  if (!simulation->imageFiles().ok()) {
    backend.error = "The simulation cannot be set up: " + simulation->imageFiles().error() + ".";
    return backend;
  }
  // The platform keeps the whole simulation alive.
  backend.platform = std::shared_ptr<hidfw::HidPlatform>(simulation, &simulation->platform());
  backend.imageFolder = simulation->imageFiles().folder();
  backend.summary = [sim = simulation.get()] { return sim->summary(); };
  return backend;
}

}  // namespace

int main(int argc, char** argv) {
  installStopHandler();
  hidfw::SteadyClock clock;
  hidfw::cli::CliEnvironment env{
      .realBackend = realBackend,
      .simulatedBackend = simulatedBackend,
      .clock = clock,
      .out = std::cout,
      .err = std::cerr,
      .errIsTerminal = isatty(STDERR_FILENO) == 1,
      .interruptRequested = [] { return stopRequested.load(); },
  };
  return hidfw::cli::runCli(argc, argv, env);
}
