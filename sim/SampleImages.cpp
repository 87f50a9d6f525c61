/*
 * Makes the simulation's image files in a folder of its own and clears away folders that ended
 * processes left behind. The constructor first sweeps the temporary directory, then makes the
 * folder and writes both images, keeping a message in m_error if a step fails. The process ID in
 * the folder's name links the two halves: a later run reads it back to learn whether the owner is
 * gone.
 */
#include "sim/SampleImages.h"

#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "os/SimulationFolder.h"
#include "update/FirmwareImage.h"

namespace hidfw::sim {
namespace {

constexpr std::string_view FolderPrefix = "hidfw-simulation-";

// The process ID in "hidfw-simulation-<pid>-XXXXXX"; 0 when the name is not of that form.
ProcessId folderOwner(std::string_view name) {
  if (name.substr(0, FolderPrefix.size()) != FolderPrefix) return 0;
  name.remove_prefix(FolderPrefix.size());
  ProcessId pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // "hidfw-simulation-123-abc" gives 123; "hidfw-simulation-123" gives 0, as does a number too
  // large for the type.
  if (ec != std::errc{} || end == name.data() + name.size() || *end != '-') return 0;
  return pid;
}

}  // namespace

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

void removeStaleSimulationFolders(const std::filesystem::path& temporary) {
  // Collected first and removed after the loop, since removing entries during the walk leaves open
  // what the iterator then sees.
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temporary, ec), end; !ec && it != end;
       it.increment(ec)) {
    const ProcessId owner = folderOwner(it->path().filename().string());
    if (owner != 0 && processGone(owner) && ownFolder(it->path())) stale.push_back(it->path());
  }
  for (const auto& folder : stale) std::filesystem::remove_all(folder, ec);
}

SimulationImages::SimulationImages(std::size_t records) {
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (!ec) removeStaleSimulationFolders(temporary);
  if (!ec)
    m_folder = makeUniqueFolder(
        temporary, std::string(FolderPrefix) + std::to_string(currentProcessId()) + "-");
  // Also reached when the temporary directory could not be found, as m_folder is then still empty.
  if (m_folder.empty()) {
    m_error = "cannot make a folder for the simulation's images under the temporary directory";
    return;
  }
  const std::pair<const char*, std::uint8_t> images[] = {{PrimaryImageName, 1},
                                                          {AlternateImageName, 2}};
  for (const auto& [name, seed] : images) {
    // Listed before it is written, so that removeNow() covers a half-written file too.
    m_files.push_back(m_folder / name);
    const auto bytes = sampleImageBytes(records, seed);
    std::ofstream out(m_files.back(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) m_error = "cannot write the simulation's image " + m_files.back().string();
  }
}

SimulationImages::~SimulationImages() {
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

void SimulationImages::removeNow() const noexcept {
  // The files go before the folder, since rmdir takes only an empty one.
  for (const std::filesystem::path& file : m_files) removeFileNow(file.c_str());
  if (!m_folder.empty()) removeFolderNow(m_folder.c_str());
}

}  // namespace hidfw::sim
