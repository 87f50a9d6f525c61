#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hidfw::sim {

// Image bytes for the simulated board only: `records` 40-byte records of a recognisable pattern.
std::vector<std::uint8_t> sampleImageBytes(std::size_t records, std::uint8_t seed);

// Both image names, written into a fresh private folder under the temporary directory, which is
// removed again when this object goes away. The real mode never looks there, so no real board can
// be sent these images.
class SimulationImages {
 public:
  explicit SimulationImages(std::size_t records = 2000);
  ~SimulationImages();
  SimulationImages(const SimulationImages&) = delete;
  SimulationImages& operator=(const SimulationImages&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  const std::filesystem::path& folder() const { return m_folder; }

 private:
  std::filesystem::path m_folder;
  std::string m_error;
};

}  // namespace hidfw::sim
