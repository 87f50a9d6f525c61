// The verbose log: every call through the devices it opens, and each device closed with its inner
// one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "device/LoggingPlatform.h"

namespace hidfw {
namespace {

// Puts the logger in front of the fixture's simulated platform, so a test can compare the logged
// lines with what the platform itself saw. The lines are declared before the logger because its
// callback writes to them.
class Logging : public ::testing::Test, protected test::BoardFixture {
 protected:
  std::vector<std::string> lines;
  LoggingPlatform logger{platform, clock, LoggingPlatform::Detail::Calls,
                         [this](const std::string& line) { lines.push_back(line); }};

  // Matches a fragment of any line, so the order of the lines is not checked.
  bool logged(const std::string& text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Logging, DevicesItOpensPassEveryCallOnAndCloseTheirOwnDevice) {
  sim::BoardConfig config;
  config.reportLatency = {};
  auto& board = platform.addBoard(config);
  ASSERT_TRUE(FindTheHid(logger, state, accepted));
  // Counted on the inner platform: the search went through the logger, yet both handles must be
  // real ones there.
  EXPECT_EQ(platform.openHandleCount(), 2u);

  const std::vector<std::uint8_t> report(65, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(state.board.reportDevice()->sendFeatureReport(report).ok());
  EXPECT_EQ(board.reports().size(), 3u) << "the reports reached the board";
  // Dropping the board releases its devices, which closes both handles. It has to come before the
  // checks on the closing lines and on the count of 3 reports.
  state.board = {};

  EXPECT_EQ(platform.openHandleCount(), 0u) << "closing a logged device closes the board's";
  EXPECT_TRUE(logged("open " + board.path() + " (blocking) -> handle 1")) << lines.front();
  EXPECT_TRUE(logged("open " + board.path() + " (non-blocking) -> handle 2"));
  EXPECT_TRUE(logged("read attributes, handle 1 -> "));
  EXPECT_TRUE(logged("read feature-report length, handle 1 -> "));
  EXPECT_TRUE(logged("3 feature reports were sent on handle 1"));
  EXPECT_TRUE(logged("close handle 1 -> ok"));
  EXPECT_TRUE(logged("close handle 2 -> ok"));
  std::size_t reportLines = 0;
  for (const std::string& line : lines)
    if (line.find("send feature report, handle 1") != std::string::npos) ++reportLines;
  EXPECT_EQ(reportLines, 1u) << "only the first report is shown";
}

}  // namespace
}  // namespace hidfw
