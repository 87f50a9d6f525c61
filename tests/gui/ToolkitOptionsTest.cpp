// What is left of a command line for the window's own parser once Qt's options are left out, and
// how Qt's -display counts for the display check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DisplayCheck.h"
#include "app/ToolkitOptions.h"

namespace hidfw::testing {
namespace {

std::vector<std::string> left(std::vector<std::string> args) {
  args.insert(args.begin(), "hidfw");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::vector<std::string> kept = withoutToolkitOptions(static_cast<int>(argv.size()), argv.data());
  kept.erase(kept.begin());
  return kept;
}

struct LeftCase {
  std::vector<std::string> args;
  std::vector<std::string> ours;
};

TEST(ToolkitOptions, LeavesOutQtsOptionsAndTheirValuesOnly) {
  const std::vector<LeftCase> cases = {
      {{"-platform", "offscreen", "--simulate"}, {"--simulate"}},
      {{"--platform", "xcb", "-v", "-style", "fusion", "-reverse"}, {"-v"}},
      {{"-style=fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:1", "--bogus"}, {"--bogus"}},
      {{"-display", ":1", "-geometry", "10x10+0+0", "-title", "t", "-name", "n", "-nograb"}, {}},
      {{"-qwindowgeometry", "1x1", "-qwindowtitle", "t", "-qwindowicon", "i", "-session", "s"},
       {}},
      // Another program's options, or ours, with a look of Qt's.
      {{"-platform=offscreen", "--display=:1", "-simulate", "--styles", "x"},
       {"-platform=offscreen", "--display=:1", "-simulate", "--styles", "x"}},
      // A value option at the end has no value to take; Qt does not stop at "--".
      {{"foo", "-style"}, {"foo", "-style"}},
      {{"--", "-reverse", "bar"}, {"--", "bar"}},
  };
  for (const LeftCase& c : cases) EXPECT_EQ(left(c.args), c.ours) << ::testing::PrintToString(c.args);
}

TEST(DisplayCheck, TakesX11sDisplayFromTheCommandLineAsQtDoes) {
  const auto none = [](const char*) { return std::string(); };
  const char* named[] = {"hidfw", "-platform", "xcb", "-display", ":1"};
  EXPECT_EQ(missingDisplay(5, named, none), std::nullopt);
  const char* twoDashes[] = {"hidfw", "--display", ":1"};
  EXPECT_EQ(missingDisplay(3, twoDashes, none), std::nullopt);
  const char* without[] = {"hidfw", "-platform", "xcb"};
  EXPECT_EQ(missingDisplay(3, without, none), "DISPLAY is not set");
}

}  // namespace
}  // namespace hidfw::testing
