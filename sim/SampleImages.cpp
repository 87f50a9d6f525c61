#include "sim/SampleImages.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>

#include "update/FirmwareImage.h"

namespace hidfw::sim {
namespace {

constexpr std::string_view FolderPrefix = "hidfw-simulation-";

// The process ID in "hidfw-simulation-<pid>-XXXXXX"; 0 when the name is not of that form.
pid_t folderOwner(std::string_view name) {
  if (name.substr(0, FolderPrefix.size()) != FolderPrefix) return 0;
  name.remove_prefix(FolderPrefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end == name.data() + name.size() || *end != '-') return 0;
  return pid > 0 ? pid : 0;
}

// True only when no process has this ID; one that may not be signalled (another user's) is there.
bool processGone(pid_t pid) { return kill(pid, 0) == -1 && errno == ESRCH; }

bool ownFolder(const std::filesystem::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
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
  std::vector<std::filesystem::path> stale;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temporary, ec), end; !ec && it != end;
       it.increment(ec)) {
    const pid_t owner = folderOwner(it->path().filename().native());
    if (owner != 0 && processGone(owner) && ownFolder(it->path())) stale.push_back(it->path());
  }
  for (const auto& folder : stale) std::filesystem::remove_all(folder, ec);
}

SimulationImages::SimulationImages(std::size_t records) {
  std::error_code ec;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (!ec) removeStaleSimulationFolders(temporary);
  std::string pattern =
      (temporary / (std::string(FolderPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
  if (ec || !mkdtemp(pattern.data())) {
    m_error = "cannot make a folder for the simulation's images under the temporary directory";
    return;
  }
  m_folder = pattern;
  const std::pair<const char*, std::uint8_t> images[] = {{PrimaryImageName, 1},
                                                          {AlternateImageName, 2}};
  for (const auto& [name, seed] : images) {
    m_files.push_back((m_folder / name).string());
    const auto bytes = sampleImageBytes(records, seed);
    std::ofstream out(m_files.back(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) m_error = "cannot write the simulation's image " + m_files.back();
  }
}

SimulationImages::~SimulationImages() {
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

void SimulationImages::removeNow() const noexcept {
  for (const std::string& file : m_files) unlink(file.c_str());
  if (!m_folder.empty()) rmdir(m_folder.c_str());
}

}  // namespace hidfw::sim
