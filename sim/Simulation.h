#pragma once

// Everything a front end needs to run against the simulated board instead of real hardware.

#include <string>

#include "device/Clock.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::sim {

class Simulation {
 public:
  // `boards` boards with the built-in example identity, restarting into their loader in about
  // 1.5 s and taking each report in about 1 ms, like full-speed boards; images of `records`
  // records. Each board has a port and a serial number of its own ("sim-2", "SIM-0002"), and
  // every third one is of the product that takes the alternate image.
  explicit Simulation(std::size_t records = 2000, std::size_t boards = 1);

  SimulatedPlatform& platform() { return m_platform; }
  SimulatedBoard& board(std::size_t index = 0) { return m_platform.board(index); }
  ImageChoice images() const { return {m_images.folder(), {}}; }
  const SimulationImages& imageFiles() const { return m_images; }

  // One line per board on what it now holds, e.g. for the end of a demonstration run: whether it
  // is exactly the image that `chosen` gives it (by default, the simulation's own).
  std::string summary(const ImageChoice& chosen);
  std::string summary() { return summary(images()); }

 private:
  std::string boardSummary(SimulatedBoard& board, const ImageChoice& chosen) const;

  SteadyClock m_clock;
  SimulatedPlatform m_platform{m_clock};
  SimulationImages m_images;
};

}  // namespace hidfw::sim
