// Once per plugging: which boards --watch may start a job for, on the manual clock, with a re-arm
// time of 5 s unless a case says otherwise.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/WatchPorts.h"
#include "device/Clock.h"

namespace hidfw::cli {
namespace {

using namespace std::chrono_literals;

// What a board seen on the port of a board whose job ended at second 0 is: the same board (the
// same appearance, or its serial number again, or without one within the re-arm time), or another.
TEST(WatchPortsTest, ANewBoardIsToldFromTheSameBoardBack) {
  struct Look {
    int second;
    std::vector<Sighting> present;  // besides a board that stays on sim-2
    Seen seen;                      // of the first of `present`, when there is one
  };
  struct Case {
    const char* name;
    Sighting ended;                 // the board whose job ended on sim-1
    std::vector<Sighting> also;     // as its job opened it after its restart
    std::vector<std::string> took;  // the image it ended done with
    std::string imageNow = "D";
    int rearm = 5;
    bool hadJob = true;
    std::vector<Look> looks;
  };
  const Sighting a1{"sim-1", "a.1", "A-0"}, a2{"sim-1", "a.2", "A-0"}, b1{"sim-1", "b.1", "B-0"};
  const Sighting n1{"sim-1", "n.1", ""}, n2{"sim-1", "n.2", ""}, n3{"sim-1", "n.3", ""};
  const Case cases[] = {
      {"stays after its job", a1, {}, {"D"}, "D", 5, true,
       {{1, {a1}, Seen::Stays}, {9, {a1}, Seen::Stays}}},
      {"restarts by itself after a failed load", a1, {}, {}, "D", 5, true,
       {{1, {}, Seen::New}, {2, {a2}, Seen::Back}, {3, {a2}, Seen::Stays}, {9, {a2}, Seen::Stays}}},
      {"restarts by itself after its load, later than the re-arm time", a1, {}, {"D"}, "D", 5,
       true, {{1, {}, Seen::New}, {7, {a2}, Seen::HasImage}, {8, {a2}, Seen::Stays}}},
      {"plugged in again long after it took another image", a1, {}, {"C"}, "D", 5, true,
       {{1, {}, Seen::New}, {2, {a2}, Seen::Back}, {3, {}, Seen::New},
        {9, {{"sim-1", "a.3", "A-0"}}, Seen::New}}},
      {"failed, plugged in again after the re-arm time", a1, {}, {}, "D", 5, true,
       {{1, {}, Seen::New}, {6, {a2}, Seen::New}}},
      {"another board soon after", a1, {}, {"D"}, "D", 5, true,
       {{1, {}, Seen::New}, {2, {b1}, Seen::New}}},
      {"another board swapped in between two looks", a1, {}, {"D"}, "D", 5, true,
       {{1, {b1}, Seen::New}}},
      {"another serial in its loader, then back in its firmware", a1, {{"sim-1", "a.L", ""}},
       {"D"}, "E", 5, true,
       {{1, {{"sim-1", "a.L", "A-L"}}, Seen::Stays},
        {2, {}, Seen::New},
        {3, {{"sim-1", "a.L2", "A-L"}}, Seen::Back},
        {4, {}, Seen::New},
        {30, {a2}, Seen::New}}},
      {"its loader's serial number took the image too", a1, {{"sim-1", "a.L", ""}}, {"D"}, "D", 5,
       true, {{1, {{"sim-1", "a.L", "A-L"}}, Seen::Stays}, {2, {}, Seen::New},
              {30, {{"sim-1", "a.L2", "A-L"}}, Seen::HasImage}}},
      {"no serial number: back within the re-arm time", n1, {}, {}, "D", 5, true,
       {{1, {}, Seen::New}, {3, {n2}, Seen::Back}, {4, {}, Seen::New}, {9, {n3}, Seen::New}}},
      {"no serial number: swapped between two looks", n1, {}, {}, "D", 5, true,
       {{1, {n2}, Seen::Back}}},
      {"no serial number: --rearm 0", n1, {}, {}, "D", 0, true, {{1, {n2}, Seen::New}}},
      {"one that could not be opened, plugged in again", n1, {}, {}, "D", 5, false,
       {{1, {}, Seen::New}, {2, {n2}, Seen::New}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    WatchPorts ports(std::chrono::seconds(c.rearm));
    const Sighting other{"sim-2", "o.1", "O-0"};
    const auto image = [&] { return c.imageNow; };
    EXPECT_EQ(ports.judge(c.ended, clock.now(), image), Seen::New);
    ports.started("sim-1");
    EXPECT_EQ(ports.judge(c.ended, clock.now(), image), Seen::Busy);
    ports.ended(c.ended, c.also, c.took, c.hadJob);
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.second);
      clock.advance(std::chrono::seconds(look.second) - clock.now());
      std::vector<Sighting> present = look.present;
      present.push_back(other);
      ports.listed(present, clock.now());
      if (!look.present.empty()) {
        EXPECT_EQ(ports.judge(look.present.front(), clock.now(), image), look.seen);
      }
      if (look.seen == Seen::New && !look.present.empty()) {
        ports.started("sim-1");
        ports.ended(look.present.front(), {}, {});
      }
      EXPECT_EQ(ports.judge(other, clock.now(), image), Seen::New);
    }
  }
}

// A serial number done with an image is sent nothing more on any port, however late, while the
// image it would get is that one.
TEST(WatchPortsTest, ASerialNumberDoneWithItsImageIsSentNothingOnAnyPort) {
  WatchPorts ports(std::chrono::seconds(5));
  ports.started("sim-1");
  ports.ended({"sim-1", "a.1", "A-0"}, {}, {"D"});
  ports.listed({}, std::chrono::hours(5));
  const Sighting moved{"sim-2", "a.2", "A-0"};
  EXPECT_EQ(ports.judge(moved, std::chrono::hours(5), [] { return std::string("E"); }), Seen::New);
  EXPECT_EQ(ports.judge(moved, std::chrono::hours(5), [] { return std::string("D"); }),
            Seen::HasImage);
  EXPECT_EQ(ports.judge(moved, std::chrono::hours(5), [] { return std::string("D"); }), Seen::Stays);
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
      const Sighting board{"sim-1", "n." + std::to_string(step.ms), ""};
      ports.listed(step.present ? std::vector<Sighting>{board} : std::vector<Sighting>{}, now);
      if (step.refused) {
        EXPECT_EQ(ports.inGrace("sim-1", now), step.held);
      }
      EXPECT_EQ(ports.judge(board, now, {}), Seen::New);
    }
  }
  // Opened within the time: its job starts, and after it a refusal is a new plugging's.
  WatchPorts ports(0s, 2s);
  EXPECT_TRUE(ports.inGrace("sim-1", 0s));
  ports.started("sim-1");
  ports.ended({"sim-1", "n.1", ""});
  ports.listed({}, 3s);
  EXPECT_EQ(ports.judge({"sim-1", "n.2", ""}, 3s, {}), Seen::New);
  EXPECT_TRUE(ports.inGrace("sim-1", 4s));
}

}  // namespace
}  // namespace hidfw::cli
