// Once per plugging: which boards --watch may start a job for, on the manual clock, listed once a
// second with a re-arm time of 5 s.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/WatchPorts.h"
#include "device/Clock.h"

namespace hidfw::cli {
namespace {

using namespace std::chrono_literals;

TEST(WatchPortsTest, APortIsArmedAgainOnlyAfterStandingEmptyForTheRearmTime) {
  struct Step {
    int second;
    bool present;  // the board on the port at that listing
    bool back;     // said to be back after its job ended
    bool armed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;  // after the job ended at second 0
  };
  const Case cases[] = {
      {"stays after its job", {{1, true, false, false}, {9, true, false, false}}},
      {"restarts by itself after its load",
       {{1, false, false, false},
        {2, true, true, false},
        {3, true, false, false},
        {9, true, false, false}}},
      {"unplugged for good",
       {{1, false, false, false}, {5, false, false, false}, {6, false, false, true}}},
      {"back within the time, then unplugged",
       {{0, false, false, false},
        {4, true, true, false},
        {5, false, false, false},
        {9, false, false, false},
        {10, false, false, true}}},
      {"swapped too quickly, then left empty",
       {{1, false, false, false},
        {3, true, true, false},
        {4, false, false, false},
        {9, false, false, true},
        {10, true, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    WatchPorts ports(5s);
    EXPECT_TRUE(ports.armed("sim-1"));
    ports.started("sim-1");
    EXPECT_FALSE(ports.armed("sim-1"));
    ports.ended("sim-1");
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.second);
      clock.advance(std::chrono::seconds(step.second) - clock.now());
      const std::set<std::string> present =
          step.present ? std::set<std::string>{"sim-1", "sim-2"} : std::set<std::string>{"sim-2"};
      const std::vector<std::string> back = ports.listed(present, clock.now());
      EXPECT_EQ(back, step.back ? std::vector<std::string>{"sim-1"} : std::vector<std::string>{});
      EXPECT_EQ(ports.armed("sim-1"), step.armed);
      EXPECT_TRUE(ports.armed("sim-2"));
    }
  }
}

// A board refused for its permissions is looked at again for the grace time (2 s here) from its
// first refusal since it was plugged in; a board that leaves meanwhile starts afresh.
TEST(WatchPortsTest, ARefusedBoardIsHeldForTheGraceTimeOncePerPlugging) {
  struct Step {
    int ms;
    bool present;  // listed (opened or refused)
    bool refused;  // refused at that listing
    bool held;     // still within the grace time (only when refused)
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"refused for ever", {{0, true, true, true}, {1900, true, true, true}, {2000, true, true, false}}},
      {"unplugged and plugged in again while refused",
       {{0, true, true, true}, {1500, false, false, false}, {1600, true, true, true},
        {3500, true, true, true}, {3600, true, true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchPorts ports(5s, 2s);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.ms);
      const Clock::Duration now = std::chrono::milliseconds(step.ms);
      ports.listed(step.present ? std::set<std::string>{"sim-1"} : std::set<std::string>{}, now);
      if (step.refused) {
        EXPECT_EQ(ports.inGrace("sim-1", now), step.held);
      }
      EXPECT_TRUE(ports.armed("sim-1"));
    }
  }
  // Opened within the time: its job starts, and after it a refusal is a new plugging's.
  WatchPorts ports(0s, 2s);
  EXPECT_TRUE(ports.inGrace("sim-1", 0s));
  ports.started("sim-1");
  ports.ended("sim-1");
  ports.listed({}, 3s);
  EXPECT_TRUE(ports.armed("sim-1"));
  EXPECT_TRUE(ports.inGrace("sim-1", 4s));
}

}  // namespace
}  // namespace hidfw::cli
