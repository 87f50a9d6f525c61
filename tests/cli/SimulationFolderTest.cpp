// The simulation's private image folder: named after its process, and the folders of processes
// that are gone are removed by the next simulation.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "sim/SampleImages.h"

namespace hidfw::sim {
namespace {

namespace fs = std::filesystem;

// A process ID that was just in use and is no longer.
pid_t deadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

class SimulationFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hidfw-sweep-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_temporary = pattern;
    if (const char* old = getenv("TMPDIR")) m_oldTmpdir = old;
    setenv("TMPDIR", m_temporary.c_str(), 1);
  }
  void TearDown() override {
    if (m_oldTmpdir)
      setenv("TMPDIR", m_oldTmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(m_temporary, ec);
  }

  // A folder as a simulation leaves it, with one image in it.
  fs::path leftFolder(const std::string& name) const {
    const fs::path folder = m_temporary / name;
    fs::create_directory(folder);
    std::ofstream(folder / "VELTRO.bin") << std::string(40, 'x');
    return folder;
  }

  fs::path m_temporary;
  std::optional<std::string> m_oldTmpdir;
};

TEST_F(SimulationFolderTest, FoldersOfProcessesThatAreGoneAreRemovedAndNoOthers) {
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"hidfw-simulation-" + std::to_string(deadProcessId()) + "-a1B2c3", true},
      {"hidfw-simulation-" + std::to_string(getpid()) + "-d4E5f6", false},  // a live process
      {"hidfw-simulation-1-g7H8i9", false},  // init: always there (and not ours to signal)
      {"hidfw-simulation-j0K1l2", false},    // no process ID in the name
      {"hidfw-simulation--5-m3N4o5", false},
      {"other-" + std::to_string(deadProcessId()) + "-p6Q7r8", false},
  };
  for (const Case& c : cases) leftFolder(c.name);

  std::optional<SimulationImages> images(std::in_place, 1);
  ASSERT_TRUE(images->ok()) << images->error();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(m_temporary / c.name), !c.removed);
  }
  // Its own folder is named after this process, and goes with it.
  const fs::path own = images->folder();
  EXPECT_EQ(own.parent_path(), m_temporary);
  EXPECT_EQ(own.filename().string().rfind("hidfw-simulation-" + std::to_string(getpid()) + "-", 0),
            0u)
      << own;
  images.reset();
  EXPECT_FALSE(fs::exists(own));
}

TEST_F(SimulationFolderTest, RemoveNowTakesTheImagesAndTheFolder) {
  const SimulationImages images(1);
  ASSERT_TRUE(images.ok()) << images.error();
  ASSERT_TRUE(fs::exists(images.folder() / "VELTRO.bin"));
  images.removeNow();
  EXPECT_FALSE(fs::exists(images.folder()));
}

}  // namespace
}  // namespace hidfw::sim
