// hidfw-cli on this computer: the real boards (or, with --simulate, the simulated one), the
// steady clock, standard output and error, and the signals that stop it.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>

#include "cli/Cli.h"
#include "device/HidapiPlatform.h"
#include "sim/Simulation.h"
#include "update/ProgramFolder.h"

namespace {

// What the signal handler may see: whether a stop was asked for, and the simulation's images
// while they exist.
std::atomic<bool> stopRequested{false};
std::atomic<const hidfw::sim::SimulationImages*> simulationImages{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const hidfw::sim::SimulationImages*>::is_always_lock_free);

// The first SIGINT, SIGTERM or SIGHUP asks the update to stop between two reports. The second one
// ends the program at once, perhaps in the middle of a report: the simulation's images are
// removed, a line says so, and the exit status is that of a stop. Only async-signal-safe calls.
extern "C" void onStopSignal(int) {
  if (!stopRequested.exchange(true)) return;
  if (const hidfw::sim::SimulationImages* images = simulationImages.load()) images->removeNow();
  static constexpr char message[] =
      "\nhidfw-cli: quit at once on a second signal; the board may be in its loader or partly "
      "written.\n";
  const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(static_cast<int>(hidfw::cli::ExitCode::Interrupted));
}

// SA_RESTART lets a call that is under way (a report) finish. A closed pipe is an error of the
// write that met it (EPIPE), never the end of the program: the board matters more than the text.
void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// A standard stream that was closed when the program started is opened on a device that takes
// nothing (/dev/full), so that no file the program opens later (a board's node, an image) takes
// its number and gets the text, and so that writing the listing there fails as it must.
void holdStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open(fd == STDIN_FILENO ? "/dev/null" : "/dev/full", O_RDWR);
    if (held != fd && held >= 0) {
      dup2(held, fd);
      close(held);
    }
  }
}

hidfw::cli::Backend realBackend() {
  hidfw::cli::Backend backend;
  backend.platform = hidfw::makeHidapiPlatform();
  backend.imageFolders = hidfw::defaultImageFolders();
  if (!backend.platform) backend.error = "The HID library could not be started.";
  return backend;
}

hidfw::cli::Backend simulatedBackend(int boards) {
  hidfw::cli::Backend backend;
  // The signal handler may remove the images for as long as they exist.
  const std::shared_ptr<hidfw::sim::Simulation> simulation(
      new hidfw::sim::Simulation(2000, static_cast<std::size_t>(boards)),
      [](hidfw::sim::Simulation* s) {
        simulationImages.store(nullptr);
        delete s;
      });
  simulationImages.store(&simulation->imageFiles());
  if (!simulation->imageFiles().ok()) {
    backend.error = "The simulation cannot be set up: " + simulation->imageFiles().error() + ".";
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

}  // namespace

int main(int argc, char** argv) {
  holdStandardStreams();
  installSignalHandlers();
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
