#include "sim/SampleImages.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

#include "update/FirmwareImage.h"

namespace hidfw::sim {

std::vector<std::uint8_t> sampleImageBytes(std::size_t records, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(records * ImageRecordSize);
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& b : bytes) {  // xorshift: every record differs, so a lost or repeated one shows
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

SimulationImages::SimulationImages(std::size_t records) {
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "hidfw-simulation-XXXXXX").string();
  if (ec || !mkdtemp(pattern.data())) {
    m_error = "cannot make a folder for the simulation's images under the temporary directory";
    return;
  }
  m_folder = pattern;
  const std::pair<const char*, std::uint8_t> images[] = {{PrimaryImageName, 1},
                                                          {AlternateImageName, 2}};
  for (const auto& [name, seed] : images) {
    const auto bytes = sampleImageBytes(records, seed);
    std::ofstream out(m_folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) m_error = "cannot write the simulation's image " + (m_folder / name).string();
  }
}

SimulationImages::~SimulationImages() {
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

}  // namespace hidfw::sim
