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
  // One board with the built-in example identity, restarting into its loader in about 1.5 s and
  // taking each report in about 1 ms, like a full-speed board; images of `records` records.
  explicit Simulation(std::size_t records = 2000);

  SimulatedPlatform& platform() { return m_platform; }
  SimulatedBoard& board() { return m_platform.board(0); }
  ImageChoice images() const { return {m_images.folder(), {}}; }
  const SimulationImages& imageFiles() const { return m_images; }

  // One line on what the board now holds, e.g. for the end of a demonstration run: whether it is
  // exactly the image that `chosen` gives it (by default, the simulation's own).
  std::string summary(const ImageChoice& chosen);
  std::string summary() { return summary(images()); }

 private:
  SteadyClock m_clock;
  SimulatedPlatform m_platform{m_clock};
  SimulationImages m_images;
};

}  // namespace hidfw::sim
