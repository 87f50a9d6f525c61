// Text that hidfw-cli echoes from the command line or from a board: control characters escaped,
// everything else kept.

#include <gtest/gtest.h>

#include <string>

#include "cli/Cli.h"
#include "cli/Text.h"
#include "update/Messages.h"

namespace hidfw::cli {
namespace {

TEST(CliText, PrintableEscapesControlCharactersAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"/dev/hidraw0", "/dev/hidraw0"},
      {"caf\xC3\xA9 \xC5\xBD \xE2\x82\xAC back\\slash 'quote'",
       "caf\xC3\xA9 \xC5\xBD \xE2\x82\xAC back\\slash 'quote'"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {std::string("nul\0!", 5), "nul\\x00!"},
      {"csi \xC2\x9B"
       "2J, nbsp \xC2\xA0",
       "csi \\xc2\\x9b2J, nbsp \xC2\xA0"},  // C1, not Latin-1
      {"latin-1 \xE9t\xE9", "latin-1 \\xe9t\\xe9"},
      {"cut \xE2\x82", "cut \\xe2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable(c.text), c.shown);
  }
}

// --help names the build's table, whatever its size.
TEST(CliText, ProgramDescriptionNamesEveryAcceptedProduct) {
  struct Case {
    std::vector<std::uint16_t> products;
    std::string boards;
  };
  const Case cases[] = {
      {{0x42}, "those with the USB ID beef:0042 (vendor:product"},
      {{0x1, 0x2, 0xABCD}, "those with the USB IDs beef:0001, beef:0002 or beef:abcd (vendor"},
      {{0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108, 0x109, 0x10A,
        0x10B, 0x10C, 0x10D, 0x10E, 0x10F, 0x110, 0x111, 0x112, 0x113, 0x114},
       "IDs beef:0101, beef:0102, beef:0103, beef:0104, beef:0105, beef:0106, beef:0107, "
       "beef:0108, beef:0109, beef:010a, beef:010b, beef:010c, beef:010d, beef:010e, beef:010f, "
       "beef:0110, beef:0111, beef:0112, beef:0113 or beef:0114 (vendor"},
  };
  for (const Case& c : cases) {
    AcceptedDevices accepted;
    accepted.AcceptedVendorId = 0xBEEF;
    accepted.AcceptedProductIds = c.products;
    EXPECT_NE(programDescription(accepted).find(c.boards), std::string::npos)
        << programDescription(accepted);
  }
}

// A line cut to a terminal's width keeps whole characters and counts a wide one (CJK, emoji) as
// the two columns it takes, so that a board's name cut to fit cannot wrap the line after all.
TEST(CliText, CutsToColumnsKeepWholeCharactersAndCountWideOnesTwice) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::size_t taken;  // by the whole text
    std::string leading, trailing;
  };
  const Case cases[] = {
      {"sim-12", 4, 6, "sim-", "m-12"},
      {"caf\xC3\xA9-1", 4, 6, "caf\xC3\xA9", "f\xC3\xA9-1"},
      {"ab\xE5\xBA\x8F" "c", 3, 5, "ab", "\xE5\xBA\x8F" "c"},  // U+5E8F
      {"\xE1\x84\x80" "x", 2, 3, "\xE1\x84\x80", "x"},  // U+1100, the first wide one
      {"\xE1\x83\xBF" "x", 2, 2, "\xE1\x83\xBF" "x", "\xE1\x83\xBF" "x"},  // U+10FF
      {"x\xF0\x9F\x98\x80y", 2, 4, "x", "y"},  // an emoji
      {"short", 9, 5, "short", "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(columnsTaken(c.text), c.taken);
    EXPECT_EQ(leadingColumns(c.text, c.columns), c.leading);
    EXPECT_EQ(trailingColumns(c.text, c.columns), c.trailing);
  }
}

// The one format of a time, for the wait, the transfer and the core's messages alike.
TEST(CliText, SecondsShowTenthsBelowTenSecondsAndWhenTheyAreNotZero) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds time;
    const char* shown;
  };
  const Case cases[] = {
      {milliseconds(0), "0.0 s"},        {milliseconds(49), "0.0 s"},
      {milliseconds(500), "0.5 s"},      {milliseconds(3000), "3.0 s"},
      {milliseconds(9999), "9.9 s"},     {milliseconds(10000), "10 s"},
      {milliseconds(12500), "12.5 s"},   {milliseconds(30000), "30 s"},
      {milliseconds(86400000), "86400 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(secondsText(c.time), c.shown);
  }
}

TEST(CliText, RecordCountsAgreeWithTheirNumber) {
  EXPECT_EQ(recordsText(0), "0 records");
  EXPECT_EQ(recordsText(1), "1 record");
  EXPECT_EQ(recordsText(2000), "2000 records");
}

}  // namespace
}  // namespace hidfw::cli
