#include "sim/Simulation.h"

#include <algorithm>

#include "device/AcceptedDevices.h"

namespace hidfw::sim {
namespace {

// Whether `held` is the whole image at `path`. The image is opened as an update opens it, so that
// a path that is no image (a FIFO, say) is refused at once rather than waited on.
bool holdsExactly(const std::vector<std::uint8_t>& held, const std::filesystem::path& path) {
  ImageFile image = ImageFile::open(path);
  if (!image.ok() || image.records() * ImageRecordSize != held.size()) return false;
  ImageRecord record{};
  for (std::size_t offset = 0; offset < held.size(); offset += ImageRecordSize)
    if (!image.read(record) || !std::equal(record.begin(), record.end(), held.begin() + offset))
      return false;
  return image.unchangedAtEnd();
}

}  // namespace

Simulation::Simulation(std::size_t records) : m_images(records) { m_platform.addBoard(); }

std::string Simulation::summary(const ImageChoice& chosen) {
  SimulatedBoard& b = board();
  const auto path = chosen.pathFor(b.identity().productId, AcceptedDevices{});
  const auto held = b.receivedImage();
  std::string text = "simulated board: " + std::string(b.inLoader() ? "in its loader" : "in its normal mode") +
                     ", " + std::to_string(b.imageReportsSinceAppearance()) +
                     (b.imageReportsSinceAppearance() == 1 ? " record" : " records") + " received";
  if (!held.empty())
    text += holdsExactly(held, path) ? ", holds exactly " + path.filename().string()
                                     : ", does not hold " + path.filename().string();
  return text;
}

}  // namespace hidfw::sim
