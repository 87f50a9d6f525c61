/*
 * Two XPM images held as string arrays with one shared layout: a header string, ten colour lines,
 * then one string per pixel row. The header says how the strings after it are read, so header,
 * palette and rows must change together.
 */
#pragma once

// The window icon: two cars, a red one behind a green one, in the 16-colour set, at 32 x 32 and
// 16 x 16 pixels. '.' is transparent.

namespace hidfw::app {

// The header gives width, height, number of colours and characters per pixel, so the array holds 1
// + 10 + 32 = 43 strings and each row has 32 characters. A row starting "....KRW" is four
// transparent pixels, then black, red and white. A character used in a row needs its own colour
// line.
inline constexpr const char* carsIcon32[] = {
    "32 32 10 1",
    ". c None",
    "C c #00FFFF",
    "G c #008000",
    "K c #000000",
    "L c #00FF00",
    "M c #800000",
    "R c #FF0000",
    "S c #C0C0C0",
    "W c #FFFFFF",
    "Y c #FFFF00",
    "................................",
    "................................",
    "................................",
    "................................",
    ".......KKKKKKKKK................",
    "......KRRRRRRRRRK...............",
    ".....KRWCCCRCCCCRK..............",
    "....KRWCCCCRCCCCCRK.............",
    "..KKRCCCCCCRCCCCCCRKKKK.........",
    ".KRRRRRRRRRRRRRRRRRRRRRK........",
    "KRRRRRRRRRRRRRRRRRRRRRYK........",
    "KRRRRRRRRRRRRRRRRRRRRRRK........",
    "KMMMMKKKKMMMMMMMKKKKMMMK........",
    "KMMMKKSSKKMMMMMKKSSKKMMK........",
    ".KKKKSSSSKKKKKKKKKKKKKKK........",
    "...KKKSSKKK...KLLLLLLLLLK.......",
    "....KKKKKK...KLWCCCLCCCCLK......",
    ".....KKKK...KLWCCCCLCCCCCLK.....",
    "..........KKLCCCCCCLCCCCCCLKKKK.",
    ".........KLLLLLLLLLLLLLLLLLLLLLK",
    "........KLLLLLLLLLLLLLLLLLLLLLYK",
    "........KLLLLLLLLLLLLLLLLLLLLLLK",
    "........KGGGGKKKKGGGGGGGKKKKGGGK",
    "........KGGGKKSSKKGGGGGKKSSKKGGK",
    ".........KKKKSSSSKKKKKKKSSSSKKK.",
    "...........KKKSSKKK...KKKSSKKK..",
    "............KKKKKK.....KKKKKK...",
    ".............KKKK.......KKKK....",
    "................................",
    "................................",
    "................................",
    "................................"
};

// A separate drawing with its own copy of the palette: a colour changed in one array stays as it
// was in the other. Here the count is 1 + 10 + 16 = 27 strings.
inline constexpr const char* carsIcon16[] = {
    "16 16 10 1",
    ". c None",
    "C c #00FFFF",
    "G c #008000",
    "K c #000000",
    "L c #00FF00",
    "M c #800000",
    "R c #FF0000",
    "S c #C0C0C0",
    "W c #FFFFFF",
    "Y c #FFFF00",
    "................",
    "................",
    "...KKKKK........",
    "..KWCRCCK.......",
    "KKRRRRRRRKKK....",
    "KRRRRRRRRRRY....",
    "KMMMMMMMMMMK....",
    ".KSSKKKKKKKK....",
    "..KK.KWCCLCCK...",
    "...KKLLLLLLLLKKK",
    "..KLLLLLLLLLLLLY",
    "..KGGGGGGGGGGGGK",
    "...KSSKKKKKKSSK.",
    "....KK......KK..",
    "................",
    "................"
};

}  // namespace hidfw::app
