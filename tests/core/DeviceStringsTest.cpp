// What the identity panel shows for a board's strings and version number.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "device/DeviceStrings.h"

namespace hidfw {
namespace {

// Checks the text made from a board's version number and strings, first by running the two
// conversions on tables of inputs, then by reading a whole identity from a simulated board. The
// board tests depend on an order: the board is added, discover() opens it into state, and
// readDeviceIdentity(state) then reads through what was opened. A field that could not be read
// stays unset, which is different from one that was read and is empty.
TEST(VersionText, HighByteInDecimalLowByteInUnpaddedHex) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x0114, " 1.14"}, {0x020A, " 2.A"},   {0x0105, " 1.5"},
      {0x0100, " 1.0"},  {0x1234, " 18.34"}, {0xFFFF, " 255.FF"},
  };
  for (const auto& [version, text] : cases) EXPECT_EQ(versionText(version), text) << version;
}

TEST(DeviceStringDecoding, FullUnicodeUpToTheUsbLimit) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string text;
  };
  // U+0130 and U+0100 have the low bytes 0x30 and 0x00, so a decoder that kept only the low byte
  // would give '0' for one and stop at the other.
  const Case cases[] = {
      {"plain", u"A", "A"},
      {"empty", u"", ""},
      {"latin small e acute", u"caf\u00E9", "caf\xC3\xA9"},
      {"capital I with dot above is not '0'", u"\u0130", "\xC4\xB0"},
      {"U+0100 does not end the text", u"\u0100BC", "\xC4\x80" "BC"},
      {"a zero unit ends it", std::u16string(u"AB\0CD", 5), "AB"},
      {"surrogate pair", u"\U0001F697", "\xF0\x9F\x9A\x97"},
      {"unpaired surrogate", std::u16string{char16_t{0xD800}, u'x'}, "\xEF\xBF\xBDx"},
      {"126 units kept, the rest cut", std::u16string(130, u'x'), std::string(126, 'x')},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeDeviceString(c.units), c.text) << c.name;
}

class Identity : public ::testing::Test, protected test::BoardFixture {};

TEST_F(Identity, EachTextBeginsWithOneSpace) {
  sim::BoardConfig config;
  config.identity.manufacturer = u"A";
  config.identity.product = u"";
  platform.addBoard(config);
  ASSERT_TRUE(discover());
  const DeviceIdentity id = readDeviceIdentity(state);
  EXPECT_EQ(id.manufacturer, " A");
  // A string that was read but is empty still gives the leading space, so the field is set.
  EXPECT_EQ(id.product, " ");
  EXPECT_EQ(id.version, " 1.14");
  EXPECT_EQ(id.serialNumber, " SIM-0001");
}

TEST_F(Identity, FailedManufacturerReadAlsoLeavesTheVersionEmpty) {
  auto& board = platform.addBoard();
  board.failString[static_cast<std::size_t>(DeviceString::Manufacturer)] = true;
  ASSERT_TRUE(discover());
  const DeviceIdentity id = readDeviceIdentity(state);
  EXPECT_FALSE(id.manufacturer);
  EXPECT_FALSE(id.version);
  EXPECT_EQ(id.product, " Example Controller");
  EXPECT_EQ(id.serialNumber, " SIM-0001");
}

TEST_F(Identity, NothingIsReadWithoutABoard) {
  const DeviceIdentity id = readDeviceIdentity(state);
  EXPECT_FALSE(id.manufacturer || id.product || id.version || id.serialNumber);
  EXPECT_EQ(platform.callCount(sim::CallKind::String), 0u);
}

}  // namespace
}  // namespace hidfw
