// hidfw-cli on this computer: the real boards (or, with --simulate or --simulate-scenario, the
// simulated ones), the steady clock, standard output and error, and the stop requests (see
// SystemProcess.h).

#include <filesystem>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Journal.h"
#include "os/BoardLock.h"
#include "os/ProgramFolder.h"
#include "os/SystemProcess.h"
#include "sim/Simulation.h"
#include "update/Messages.h"

namespace {

// Lives as long as the program: a stop request may come at any time.
hidfw::cli::StopState stopState;

hidfw::cli::Backend realBackend(const hidfw::cli::SystemProcess& process) {
  hidfw::cli::Backend backend;
  backend.platform = process.hidPlatform();
  backend.imageFolders = hidfw::defaultImageFolders();
  backend.access = [&process] { return process.accessFacts(); };
  backend.boardLocks = hidfw::boardLockFolder();
  if (!backend.platform) backend.error = hidfw::hidLibraryFailedText();
  return backend;
}

// The backend of a simulation: it keeps the simulation alive and, when it ends, has what the
// boards received written where a scenario asks for it.
hidfw::cli::Backend simulationBackend(std::unique_ptr<hidfw::sim::Simulation> made) {
  hidfw::cli::Backend backend;
  // A stop request may remove the images for as long as they exist.
  const std::shared_ptr<hidfw::sim::Simulation> simulation(
      made.release(), [](hidfw::sim::Simulation* s) {
        stopState.simulationImages.store(nullptr);
        std::string error;
        if (!s->writeReceived(error)) std::cerr << "hidfw-cli: " << error << '\n';
        delete s;
      });
  stopState.simulationImages.store(&simulation->imageFiles());
  if (!simulation->imageFiles().ok()) {
    backend.error = hidfw::sampleImagesFailedText(simulation->imageFiles().error());
    return backend;
  }
  // The platform keeps the whole simulation alive.
  backend.platform = std::shared_ptr<hidfw::HidPlatform>(simulation, &simulation->platform());
  backend.imageFolders = {simulation->imageFiles().folder()};
  backend.summary = [sim = simulation.get()](const hidfw::ImageChoice& chosen) {
    return sim->summary(chosen);
  };
  return backend;
}

hidfw::cli::Backend simulatedBackend(int boards) {
  return simulationBackend(
      std::make_unique<hidfw::sim::Simulation>(2000, static_cast<std::size_t>(boards)));
}

hidfw::cli::Backend scenarioBackend(const std::filesystem::path& file) {
  hidfw::cli::Backend backend;
  const std::optional<hidfw::sim::Scenario> scenario = hidfw::sim::readScenario(file, backend.error);
  if (!scenario) {
    backend.fileRefused = true;
    return backend;
  }
  return simulationBackend(std::make_unique<hidfw::sim::Simulation>(*scenario));
}

}  // namespace

int main(int argc, char** argv) {
  const hidfw::cli::SystemProcess process(stopState);
  std::vector<std::string> arguments = process.arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  hidfw::SteadyClock clock;
  hidfw::cli::CliEnvironment env{
      .realBackend = [&process] { return realBackend(process); },
      .simulatedBackend = simulatedBackend,
      .scenarioBackend = scenarioBackend,
      .clock = clock,
      .out = std::cout,
      .err = std::cerr,
      .errIsTerminal = process.errIsTerminal(),
      .errTerminalSize = [&process] { return process.errTerminalSize(); },
      .interruptRequested = [] { return stopState.stopRequested.load(); },
      .outColumns = process.outColumns().value_or(80),
      .journal = hidfw::cli::systemJournal,
      .errIsJournal = hidfw::cli::standardErrorIsJournal(),
      .stationKept = {},
      .startThread = hidfw::cli::startSystemThread,
      .replayStarted = [] { stopState.replaying.store(true); },
  };
  return hidfw::cli::runCli(static_cast<int>(arguments.size()), pointers.data(), env);
}
