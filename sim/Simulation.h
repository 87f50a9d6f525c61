#pragma once

// Everything a front end needs to run against the simulated board instead of real hardware.

#include <filesystem>
#include <optional>
#include <string>

#include "device/Clock.h"
#include "sim/SampleImages.h"
#include "sim/Scenario.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::sim {

// Its platform keeps no record of each call and report (SimulatedPlatform::recording): a station
// that watches its boards for days needs only what summary() and writeReceived() say.
class Simulation {
 public:
  // `boards` boards with the built-in example identity, restarting into their loader in about
  // 1.5 s and taking each report in about 1 ms, like full-speed boards; images of `records`
  // records. Each board has a port and a serial number of its own ("sim-2", "SIM-0002"), and
  // every third one is of the product that takes the alternate image.
  explicit Simulation(std::size_t records = 2000, std::size_t boards = 1);
  // The boards of the scenario, each plugged in or not as it says, and its timeline scheduled
  // from now.
  explicit Simulation(const Scenario& scenario);

  SimulatedPlatform& platform() { return m_platform; }
  SimulatedBoard& board(std::size_t index = 0) { return m_platform.board(index); }
  ImageChoice images() const { return {m_images.folder(), {}}; }
  const SimulationImages& imageFiles() const { return m_images; }

  // One line per board on what it now holds, e.g. for the end of a demonstration run: whether it
  // is exactly the image that `chosen` gives it (by default, the simulation's own).
  std::string summary(const ImageChoice& chosen);
  std::string summary() { return summary(images()); }

  // Writes what each board received to the scenario's "received" file, as one JSON object: per
  // board its serial number and port, the loader commands it took, the image records it took
  // since it last appeared, the SHA-256 of what it now holds and whether that is exactly the
  // image the last summary() was asked about (by default, the simulation's own). True when there
  // is no such file; false, with `error` set, when it could not be written.
  bool writeReceived(std::string& error);

 private:
  std::string boardSummary(SimulatedBoard& board, const ImageChoice& chosen) const;

  SteadyClock m_clock;
  SimulatedPlatform m_platform{m_clock};
  SimulationImages m_images;
  std::optional<std::filesystem::path> m_receivedFile;
  std::optional<ImageChoice> m_chosen;  // the images of the last summary()
};

}  // namespace hidfw::sim
