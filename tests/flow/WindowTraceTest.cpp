// --record for both windows (app/common/WindowTrace.h) on files that cannot take the trace: the
// window does not start on one that cannot take its first line, and a line lost while the window
// runs is said once the window has gone, with exit status 1 for a window that would exit 0.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/ExitStatus.h"
#include "app/common/WindowTrace.h"
#include "sim/SimulatedPlatform.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace hidfw::testing {
namespace {

class ManualClock final : public Clock {
 public:
  Duration now() const override { return m_now; }
  void sleepFor(Duration d) override { m_now += d; }

 private:
  Duration m_now{0};
};

#ifndef _WIN32
struct WindowTraceRun {
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  std::vector<std::string> told;
  int runs = 0;

  // The window lists the boards `lists` times and exits `status`.
  int record(const std::string& path, int lists, int status) {
    platform.addBoard();
    WindowTraceOptions options;
    options.record = path;
    return runRecorded(
        platform, clock, options, [this](const std::string& line) { told.push_back(line); },
        [&](HidPlatform& board, Clock&, const WindowTell&) {
          ++runs;
          std::vector<HidInterfaceInfo> found;
          for (int i = 0; i < lists; ++i) board.listInterfaces(found);
          return status;
        });
  }
};

TEST(WindowTrace, TraceThatCannotTakeItsFirstLineKeepsTheWindowFromStarting) {
  WindowTraceRun run;
  EXPECT_EQ(run.record("/dev/full", 1, 0), WindowExit::CannotStart);
  EXPECT_EQ(run.runs, 0);
  EXPECT_EQ(run.told,
            std::vector<std::string>{
                "the session cannot be recorded to /dev/full: No space left on device"});
}

TEST(WindowTrace, LineLostWhileTheWindowRunsIsSaidOnceAndTheExitIsNot0) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("hidfw-window-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  const struct {
    int status;
    int exit;
  } cases[] = {{0, 1}, {3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    WindowTraceRun run;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int exit = run.record(path.string(), 100, c.status);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(exit, c.exit);
    ASSERT_EQ(run.told.size(), 1u);
    EXPECT_TRUE(run.told[0].starts_with("the session trace " + path.string() +
                                        " could not take line "))
        << run.told[0];
    EXPECT_TRUE(run.told[0].ends_with(" (a \"list\" call): File too large; the trace ends "
                                      "before that line"))
        << run.told[0];
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    EXPECT_EQ(text.str().back(), '\n');
  }
  std::filesystem::remove(path);
}
#endif

}  // namespace
}  // namespace hidfw::testing
