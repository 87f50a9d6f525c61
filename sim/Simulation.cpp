#include "sim/Simulation.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device/AcceptedDevices.h"
#include "os/HistorySystem.h"

namespace hidfw::sim {
namespace {

// Whether `held` is the whole image at `path`. The image is opened as an update opens it, so that
// a path that is no image (a FIFO, say) is refused at once rather than waited on.
bool holdsExactly(const std::vector<std::uint8_t>& held, const std::filesystem::path& path) {
  const ImageFile image = ImageFile::open(path);
  return image.ok() && image.bytes() == held;
}

std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
  cli::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  const auto digest = hash.finish();
  if (!digest) return {};
  std::string hex;
  char two[3];
  for (const std::uint8_t b : *digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

std::string utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

Simulation::Simulation(std::size_t records, std::size_t boards) : m_images(records) {
  m_platform.recording = false;
  for (std::size_t i = 1; i <= std::max<std::size_t>(boards, 1); ++i) {
    BoardConfig config;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM-%04zu", i);
    config.identity.serialNumber.assign(serial, serial + std::strlen(serial));
    if (i % 3 == 0) config.identity.productId = config::AlternateImageProductId;
    m_platform.addBoard(std::move(config));
  }
}

Simulation::Simulation(const Scenario& scenario)
    : m_images(scenario.imageRecords), m_receivedFile(scenario.receivedFile) {
  m_platform.recording = false;
  applyScenario(scenario, m_platform);
}

bool Simulation::writeReceived(std::string& error) {
  if (!m_receivedFile) return true;
  const ImageChoice chosen = m_chosen.value_or(images());
  nlohmann::json boards = nlohmann::json::array();
  for (std::size_t i = 0; i < m_platform.boardCount(); ++i) {
    SimulatedBoard& b = board(i);
    const auto held = b.heldImage();
    const auto path = chosen.pathFor(b.identity().productId, AcceptedDevices{});
    boards.push_back({{"serial", utf8(b.identity().serialNumber)},
                      {"port", b.port()},
                      {"present", b.present()},
                      {"inLoader", b.inLoader()},
                      {"loaderCommands", b.loaderCommands()},
                      {"records", b.imageReportsSinceAppearance()},
                      {"holdsImage", !held.empty() && holdsExactly(held, path)},
                      {"image", path.filename().string()},
                      {"sha256", sha256Hex(held)}});
  }
  std::ofstream out(*m_receivedFile, std::ios::binary | std::ios::trunc);
  out << nlohmann::json{{"schema", 1}, {"boards", boards}}.dump(2) << '\n';
  out.close();
  if (out) return true;
  error = "What the simulated boards received could not be written to " +
          m_receivedFile->string() + ".";
  return false;
}

std::string Simulation::summary(const ImageChoice& chosen) {
  m_chosen = chosen;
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
  // Goes by the identity the board shows now, which in the loader may carry another product ID
  // than the normal one.
  const auto path = chosen.pathFor(b.identity().productId, AcceptedDevices{});
  const auto held = b.receivedImage();
  std::string text = std::string(b.inLoader() ? "in its loader" : "in its normal mode") +
                     ", " + std::to_string(b.imageReportsSinceAppearance()) +
                     (b.imageReportsSinceAppearance() == 1 ? " record" : " records") + " received";
  // Empty also when the platform does not record; then just the count is given, with no verdict on
  // the contents.
  if (!held.empty())
    text += holdsExactly(held, path) ? ", holds exactly " + path.filename().string()
                                     : ", does not hold " + path.filename().string();
  return text;
}

}  // namespace hidfw::sim
