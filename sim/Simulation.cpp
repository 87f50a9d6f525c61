#include "sim/Simulation.h"

#include <fstream>
#include <iterator>

#include "device/AcceptedDevices.h"

namespace hidfw::sim {

Simulation::Simulation(std::size_t records) : m_images(records) { m_platform.addBoard(); }

std::string Simulation::summary(const ImageChoice& chosen) {
  SimulatedBoard& b = board();
  const auto path = chosen.pathFor(b.identity().productId, AcceptedDevices{});
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), {}};
  const auto held = b.receivedImage();
  std::string text = "simulated board: " + std::string(b.inLoader() ? "in its loader" : "in its normal mode") +
                     ", " + std::to_string(b.imageReportsSinceAppearance()) +
                     (b.imageReportsSinceAppearance() == 1 ? " record" : " records") + " received";
  if (!held.empty())
    text += held == expected ? ", holds exactly " + path.filename().string()
                             : ", does not hold " + path.filename().string();
  return text;
}

}  // namespace hidfw::sim
