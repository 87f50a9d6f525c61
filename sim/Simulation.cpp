#include "sim/Simulation.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "device/AcceptedDevices.h"

namespace hidfw::sim {
namespace {

// Whether `held` is the whole image at `path`. The image is opened as an update opens it, so that
// a path that is no image (a FIFO, say) is refused at once rather than waited on.
bool holdsExactly(const std::vector<std::uint8_t>& held, const std::filesystem::path& path) {
  const ImageFile image = ImageFile::open(path);
  return image.ok() && image.bytes() == held;
}

}  // namespace

Simulation::Simulation(std::size_t records, std::size_t boards) : m_images(records) {
  for (std::size_t i = 1; i <= std::max<std::size_t>(boards, 1); ++i) {
    BoardConfig config;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM-%04zu", i);
    config.identity.serialNumber.assign(serial, serial + std::strlen(serial));
    if (i % 3 == 0) config.identity.productId = config::AlternateImageProductId;
    m_platform.addBoard(std::move(config));
  }
}

std::string Simulation::summary(const ImageChoice& chosen) {
  if (m_platform.boardCount() == 1) return "simulated board: " + boardSummary(board(), chosen);
  std::string text;
  for (std::size_t i = 0; i < m_platform.boardCount(); ++i) {
    SimulatedBoard& b = board(i);
    const std::u16string& serial = b.config().identity.serialNumber;
    text += std::string(text.empty() ? "" : "\n") + "simulated board " + b.port() + " (" +
            std::string(serial.begin(), serial.end()) + "): " + boardSummary(b, chosen);
  }
  return text;
}

std::string Simulation::boardSummary(SimulatedBoard& b, const ImageChoice& chosen) const {
  const auto path = chosen.pathFor(b.identity().productId, AcceptedDevices{});
  const auto held = b.receivedImage();
  std::string text = std::string(b.inLoader() ? "in its loader" : "in its normal mode") +
                     ", " + std::to_string(b.imageReportsSinceAppearance()) +
                     (b.imageReportsSinceAppearance() == 1 ? " record" : " records") + " received";
  if (!held.empty())
    text += holdsExactly(held, path) ? ", holds exactly " + path.filename().string()
                                     : ", does not hold " + path.filename().string();
  return text;
}

}  // namespace hidfw::sim
