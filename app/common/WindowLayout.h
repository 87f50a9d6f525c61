#pragma once

// The main window's layout, as plain data that every front end reads: the window's client area
// and each control's name, kind, container, place (in twips), caption, font and tab index, listed
// in stacking order within each container, from the top of the stack down.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hidfw::layout {

// Positions and sizes are in twips: 1/1440 inch, 15 of them to a pixel at 96 dots per inch.
inline constexpr int TwipsPerInch = 1440;
inline constexpr int TwipsPerPixelAt96 = 15;

// A place, relative to the top-left corner of the container's client area.
struct Place {
  int left;
  int top;
  int width;
  int height;
};

enum class Kind { Frame, CaptionLabel, ValueLabel, Track, Strip, Button };
enum class In { Window, Frame1 };
enum class Weight { None, Regular, Bold };  // None: the control shows no text

struct Control {
  std::string_view name;
  Kind kind;
  In in;
  std::string_view caption;  // at start
  Place place;
  Weight font;
  int tabIndex;
};

inline constexpr std::string_view Title = "Firmware Update";
// The title over a simulated board (--simulate), so that it is never taken for a real one.
inline constexpr std::string_view SimulatedTitle = "Firmware Update (simulated board)";
inline constexpr int ClientWidth = 5415;
inline constexpr int ClientHeight = 3285;
// The status line, in a band added under the client area above; the window's client area is then
// that much taller.
inline constexpr Place StatusLine{120, 3315, 5175, 255};
inline constexpr int StatusBandHeight = 315;
inline constexpr std::string_view FontFace = "MS Sans Serif";
inline constexpr double FontPoints = 9.75;

// The progress strip's colour, RGB.
struct Colour {
  std::uint8_t red, green, blue;
};
inline constexpr Colour StripColour{128, 128, 255};

// The caption "Upgrade Firmware" shows while its flow runs.
inline constexpr std::string_view UpgradeRunningCaption = "Please wait...";

// The window's direct children from the top of the stack down, then the frame's children.
inline constexpr std::array<Control, 13> Controls{{
    {"Pic", Kind::Strip, In::Window, "", {180, 1800, 5055, 75}, Weight::None, 11},
    {"Command2", Kind::Button, In::Window, "2. Load Firmware", {120, 2700, 5175, 495},
     Weight::Regular, 10},
    {"Command4", Kind::Button, In::Window, "Upgrade Firmware", {1500, 2040, 2415, 495},
     Weight::Bold, 9},
    {"Frame1", Kind::Frame, In::Window, "", {120, 0, 5175, 1695}, Weight::None, 0},
    {"Picture1", Kind::Track, In::Window, "", {120, 1740, 5175, 195}, Weight::None, 12},
    {"Label4", Kind::CaptionLabel, In::Frame1, "Manufacturer", {120, 240, 1215, 285},
     Weight::Regular, 2},
    {"lblManuf", Kind::ValueLabel, In::Frame1, "", {1560, 240, 3540, 330}, Weight::Regular, 5},
    {"Label5", Kind::CaptionLabel, In::Frame1, "Product", {120, 600, 1215, 285}, Weight::Regular,
     3},
    {"lblProduct", Kind::ValueLabel, In::Frame1, "", {1560, 600, 3540, 330}, Weight::Regular, 6},
    {"Label2", Kind::CaptionLabel, In::Frame1, "Version", {120, 960, 1455, 285}, Weight::Regular,
     4},
    {"lblVersion", Kind::ValueLabel, In::Frame1, "", {1560, 960, 3540, 330}, Weight::Regular, 7},
    {"Label3", Kind::CaptionLabel, In::Frame1, "Serial Number", {120, 1320, 1455, 285},
     Weight::Regular, 1},
    {"lblSerialNumber", Kind::ValueLabel, In::Frame1, "", {1560, 1320, 3480, 330},
     Weight::Regular, 8},
}};

// The control of that name; the table holds every name a front end asks for.
const Control& control(std::string_view name);

// A length in twips as pixels at `dpi` dots per inch, rounded to the nearest.
int toPixels(int twips, int dpi);

// The controls that can take the focus, in tab order (the hidden strip is skipped where it is).
std::array<std::string_view, 4> focusOrder();

}  // namespace hidfw::layout
