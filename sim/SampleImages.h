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
//
// The folder's name holds the process ID ("hidfw-simulation-<pid>-XXXXXX"), so that a folder left
// by a process that died without cleaning up (SIGKILL, a crash, a killed console window) can be
// told from one in use: each new SimulationImages first removes the folders of processes that are
// gone.
class SimulationImages {
 public:
  explicit SimulationImages(std::size_t records = 2000);
  ~SimulationImages();
  SimulationImages(const SimulationImages&) = delete;
  SimulationImages& operator=(const SimulationImages&) = delete;

  bool ok() const { return m_error.empty(); }
  const std::string& error() const { return m_error; }
  const std::filesystem::path& folder() const { return m_folder; }

  // Removes both images and the folder with calls safe in a signal handler (unlink, rmdir), for a
  // program that is being ended at once. Files that others put in the folder keep it.
  void removeNow() const noexcept;

 private:
  std::filesystem::path m_folder;
  std::vector<std::filesystem::path> m_files;  // the images' full paths, for removeNow()
  std::string m_error;
};

// Removes the simulation folders under `temporary` that belong to this user and to processes that
// no longer exist. A folder whose process ID is in use, or of another user, is left alone.
void removeStaleSimulationFolders(const std::filesystem::path& temporary);

}  // namespace hidfw::sim
