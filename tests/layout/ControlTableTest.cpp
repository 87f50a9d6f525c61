// The main window's control table, which both windows (Qt and Win32) draw from: every control's
// container, place, caption, font and tab index, the stacking of the window's children, the
// client area and the focus order.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/WindowLayout.h"

namespace hidfw::layout {
namespace {

// Compares the layout header's constants, its Controls table and its lookups control(),
// focusOrder() and toPixels() with literals written out here, so a layout change must be made in
// both places before the tests pass. The first test finds controls by name and so ignores the
// table's order; the stacking test walks Controls itself and pins that order for the window's
// direct children. The tests share no changing state and can run in any order.
struct Expected {
  std::string_view name;
  In in;
  std::string_view caption;
  // In twips, 1440 to the inch, so 15 make one pixel at 96 dots per inch.
  int left, top, width, height;
  Weight font;
  int tabIndex;
};

TEST(ControlTable, HoldsEveryControlWithItsPlaceCaptionFontAndTabIndex) {
  const Expected expected[] = {
      {"Frame1", In::Window, "", 120, 0, 5175, 1695, Weight::None, 0},
      {"Label4", In::Frame1, "Manufacturer", 120, 240, 1215, 285, Weight::Regular, 2},
      {"lblManuf", In::Frame1, "", 1560, 240, 3540, 330, Weight::Regular, 5},
      {"Label5", In::Frame1, "Product", 120, 600, 1215, 285, Weight::Regular, 3},
      {"lblProduct", In::Frame1, "", 1560, 600, 3540, 330, Weight::Regular, 6},
      {"Label2", In::Frame1, "Version", 120, 960, 1455, 285, Weight::Regular, 4},
      {"lblVersion", In::Frame1, "", 1560, 960, 3540, 330, Weight::Regular, 7},
      {"Label3", In::Frame1, "Serial Number", 120, 1320, 1455, 285, Weight::Regular, 1},
      {"lblSerialNumber", In::Frame1, "", 1560, 1320, 3480, 330, Weight::Regular, 8},
      {"Picture1", In::Window, "", 120, 1740, 5175, 195, Weight::None, 12},
      {"Pic", In::Window, "", 180, 1800, 5055, 75, Weight::None, 11},
      {"Command4", In::Window, "Upgrade Firmware", 1500, 2040, 2415, 495, Weight::Bold, 9},
      {"Command2", In::Window, "2. Load Firmware", 120, 2700, 5175, 495, Weight::Regular, 10},
  };
  // The loop looks up only the names listed here, so without this check an extra control in the
  // table would go unnoticed.
  ASSERT_EQ(Controls.size(), std::size(expected));
  for (const Expected& e : expected) {
    const Control& c = control(e.name);
    EXPECT_EQ(c.in, e.in) << e.name;
    EXPECT_EQ(c.caption, e.caption) << e.name;
    EXPECT_EQ(c.place.left, e.left) << e.name;
    EXPECT_EQ(c.place.top, e.top) << e.name;
    EXPECT_EQ(c.place.width, e.width) << e.name;
    EXPECT_EQ(c.place.height, e.height) << e.name;
    EXPECT_EQ(c.font, e.font) << e.name;
    EXPECT_EQ(c.tabIndex, e.tabIndex) << e.name;
    // Every place is a whole number of pixels at 96 dots per inch.
    for (const int v : {e.left, e.top, e.width, e.height})
      EXPECT_EQ(v % TwipsPerPixelAt96, 0) << e.name;
  }
}

TEST(ControlTable, WindowAndFontsAreAsLaidOut) {
  EXPECT_EQ(Title, "Firmware Update");
  // Command2 ends at 120 + 5175 = 5295, which leaves 120 twips on the right, the same as on its
  // left.
  EXPECT_EQ(ClientWidth, 5415);
  EXPECT_EQ(ClientHeight, 3285);
  EXPECT_EQ(toPixels(ClientWidth, 96), 361);
  EXPECT_EQ(toPixels(ClientHeight, 96), 219);
  EXPECT_EQ(FontFace, "MS Sans Serif");
  EXPECT_DOUBLE_EQ(FontPoints, 9.75);
  EXPECT_EQ(StripColour.red, 128);
  EXPECT_EQ(StripColour.green, 128);
  EXPECT_EQ(StripColour.blue, 255);
}

TEST(ControlTable, ListsTheWindowsChildrenFromTheTopOfTheStackDown) {
  std::vector<std::string_view> stack;
  // Filtering keeps the table's order. Pic has to come before Picture1: the two overlap, and the
  // track would otherwise cover the strip.
  for (const Control& c : Controls)
    if (c.in == In::Window) stack.push_back(c.name);
  EXPECT_EQ(stack, (std::vector<std::string_view>{"Pic", "Command2", "Command4", "Frame1",
                                                  "Picture1"}));
  // The strip lies inside the track, 60 twips in from each edge.
  const Place track = control("Picture1").place;
  const Place strip = control("Pic").place;
  EXPECT_EQ(strip.left - track.left, 60);
  EXPECT_EQ(strip.top - track.top, 60);
  // Right edges: (120 + 5175) - (180 + 5055) = 5295 - 5235 = 60.
  EXPECT_EQ((track.left + track.width) - (strip.left + strip.width), 60);
  EXPECT_EQ((track.top + track.height) - (strip.top + strip.height), 60);
}

TEST(ControlTable, FocusGoesThroughTheButtonsThenThePictureBoxes) {
  // These four have tab indexes 9, 10, 11 and 12. Frame1 has index 0 but takes no focus, and
  // neither do the labels in it.
  EXPECT_EQ(focusOrder(), (std::array<std::string_view, 4>{"Command4", "Command2", "Pic",
                                                           "Picture1"}));
}

struct PixelCase {
  int twips;
  int dpi;
  int pixels;
};

TEST(ControlTable, TwipsBecomePixelsAtTheScreensDensity) {
  // The result is twips * dpi / 1440, rounded to the nearest pixel with halves going up: 5415 at
  // 144 gives 541.5, so 542, while 75 at 120 gives 6.25, so 6. Plain integer division would yield
  // 541 and fail.
  for (const PixelCase& c : {PixelCase{5415, 96, 361}, PixelCase{5415, 144, 542},
                             PixelCase{3285, 144, 329}, PixelCase{75, 120, 6},
                             PixelCase{5055, 192, 674}, PixelCase{0, 144, 0}})
    EXPECT_EQ(toPixels(c.twips, c.dpi), c.pixels) << c.twips << " twips at " << c.dpi;
}

}  // namespace
}  // namespace hidfw::layout
