#include "device/ReportDescriptor.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace hidfw {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes repeat(const Bytes& part, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A keyboard that follows the boot protocol: 8-byte input, 1-byte LED output, no feature report.
const Bytes kBootKeyboard = {
    0x05, 0x01,  // Usage Page (Generic Desktop)
    0x09, 0x06,  // Usage (Keyboard)
    0xA1, 0x01,  // Collection (Application)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0xE0,  //   Usage Minimum (Left Control)
    0x29, 0xE7,  //   Usage Maximum (Right GUI)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x01,  //   Logical Maximum (1)
    0x75, 0x01,  //   Report Size (1)
    0x95, 0x08,  //   Report Count (8)
    0x81, 0x02,  //   Input (Data, Variable, Absolute): modifier bits
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x08,  //   Report Size (8)
    0x81, 0x01,  //   Input (Constant): reserved byte
    0x95, 0x05,  //   Report Count (5)
    0x75, 0x01,  //   Report Size (1)
    0x05, 0x08,  //   Usage Page (LEDs)
    0x19, 0x01,  //   Usage Minimum (Num Lock)
    0x29, 0x05,  //   Usage Maximum (Kana)
    0x91, 0x02,  //   Output (Data, Variable, Absolute): LEDs
    0x95, 0x01,  //   Report Count (1)
    0x75, 0x03,  //   Report Size (3)
    0x91, 0x01,  //   Output (Constant): LED padding
    0x95, 0x06,  //   Report Count (6)
    0x75, 0x08,  //   Report Size (8)
    0x15, 0x00,  //   Logical Minimum (0)
    0x25, 0x65,  //   Logical Maximum (101)
    0x05, 0x07,  //   Usage Page (Keyboard/Keypad)
    0x19, 0x00,  //   Usage Minimum (0)
    0x29, 0x65,  //   Usage Maximum (101)
    0x81, 0x00,  //   Input (Data, Array): six key codes
    0xC0,        // End Collection
};

// A vendor-defined interface with one unnumbered 64-byte feature report.
const Bytes kVendorFeature64 = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// 39 data bytes then 3 flag bits with no padding: 315 bits, which round up to 40 bytes.
const Bytes kVendorFeature40 = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x02,        // Usage (2)
    0xA1, 0x01,        // Collection (Application)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x27,        //   Report Count (39)
    0x09, 0x03,        //   Usage (3)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0x75, 0x01,        //   Report Size (1)
    0x95, 0x03,        //   Report Count (3)
    0x09, 0x04,        //   Usage (4)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// Numbered reports: features 1 (8 bytes), 2 (32 + 31 bytes, declared in two places) and
// 3 (32 bytes); input 4 (16 bytes).
const Bytes kNumberedReports = {
    0x06, 0x00, 0xFF,              // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,                    // Usage (1)
    0xA1, 0x01,                    // Collection (Application)
    0x15, 0x00,                    //   Logical Minimum (0)
    0x27, 0xFF, 0xFF, 0x00, 0x00,  //   Logical Maximum (65535), 4-byte data
    0x75, 0x08,                    //   Report Size (8)
    0x85, 0x01,                    //   Report ID (1)
    0x95, 0x08,                    //   Report Count (8)
    0x09, 0x10,                    //   Usage (0x10)
    0xB1, 0x02,                    //   Feature
    0x85, 0x02,                    //   Report ID (2)
    0x95, 0x20,                    //   Report Count (32)
    0x09, 0x11,                    //   Usage (0x11)
    0xB1, 0x02,                    //   Feature
    0x85, 0x03,                    //   Report ID (3)
    0x09, 0x12,                    //   Usage (0x12)
    0xB1, 0x02,                    //   Feature (32 bytes, count carried over)
    0x85, 0x04,                    //   Report ID (4)
    0x96, 0x10, 0x00,              //   Report Count (16), 2-byte data
    0x09, 0x13,                    //   Usage (0x13)
    0x81, 0x02,                    //   Input
    0x85, 0x02,                    //   Report ID (2) again
    0x95, 0x1F,                    //   Report Count (31)
    0x09, 0x14,                    //   Usage (0x14)
    0xB1, 0x02,                    //   Feature: report 2 now 63 bytes
    0xC0,                          // End Collection
};

// Push and Pop save and restore Report ID, Report Size and Report Count.
const Bytes kPushPop = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x10,        //   Report Count (16)
    0xA4,              //   Push
    0x85, 0x02,        //     Report ID (2)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x04,        //     Report Count (4)
    0xB1, 0x02,        //     Feature: report 2, 4 bits
    0xB4,              //   Pop
    0xB1, 0x02,        //   Feature: report 1, 16 bytes
    0xB1, 0x02,        //   Feature: report 1, 32 bytes
    0xC0,              // End Collection
};

// A long item whose data looks like Report Size/Count items; it must be skipped whole.
const Bytes kWithLongItems = concat({
    {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01},  // Usage Page (0xFF00), Usage, Collection
    {0x75, 0x08, 0x95, 0x40},                    // Report Size (8), Report Count (64)
    {0xFE, 0x04, 0xF0, 0x75, 0xFF, 0x95, 0xFF},  // long item, tag 0xF0, 4 data bytes
    {0xFE, 0x00, 0xF1},                          // long item with no data
    {0xB1, 0x02, 0xC0},                          // Feature, End Collection
});

// Report Size (8), Report Count (n as 2 bytes), Feature, inside a collection.
Bytes featureOfBytes(std::uint16_t n) {
  return {0xA1, 0x01, 0x75, 0x08, 0x96, static_cast<std::uint8_t>(n & 0xFF),
          static_cast<std::uint8_t>(n >> 8), 0xB1, 0x02, 0xC0};
}

struct ValidCase {
  const char* name;
  Bytes descriptor;
  ReportLengths expected;
};

class ValidDescriptor : public testing::TestWithParam<ValidCase> {};

TEST_P(ValidDescriptor, GivesLengthsAsWindowsReportsThem) {
  const ValidCase& c = GetParam();
  const DescriptorParse parse = parseReportDescriptor(c.descriptor);
  ASSERT_TRUE(parse.lengths.has_value()) << parse.error;
  EXPECT_TRUE(parse.error.empty());
  EXPECT_EQ(parse.lengths->InputReportByteLength, c.expected.InputReportByteLength);
  EXPECT_EQ(parse.lengths->OutputReportByteLength, c.expected.OutputReportByteLength);
  EXPECT_EQ(parse.lengths->featureReportByteLength, c.expected.featureReportByteLength);
  EXPECT_EQ(parse.lengths->usesReportIds, c.expected.usesReportIds);
}

INSTANTIATE_TEST_SUITE_P(
    ReportDescriptor, ValidDescriptor,
    testing::Values(
        ValidCase{"BootKeyboardHasNoFeatureReport", kBootKeyboard, {9, 2, 0, false}},
        ValidCase{"UnnumberedVendorFeature64", kVendorFeature64, {0, 0, 65, false}},
        ValidCase{"UnnumberedVendorFeature40RoundsBitsUp", kVendorFeature40, {0, 0, 41, false}},
        ValidCase{"NumberedReportsGiveLargestPlusId", kNumberedReports, {17, 0, 64, true}},
        ValidCase{"PushPopRestoresGlobals", kPushPop, {0, 0, 33, true}},
        ValidCase{"LongItemsSkipped", kWithLongItems, {0, 0, 65, false}},
        ValidCase{"LongestAllowedReport", featureOfBytes(65534), {0, 0, 65535, false}}),
    [](const testing::TestParamInfo<ValidCase>& testInfo) {
      return std::string{testInfo.param.name};
    });

struct MalformedCase {
  const char* name;
  Bytes descriptor;
  const char* reason;  // a fragment of the error
  const char* where;   // the offset the error names
};

class MalformedDescriptor : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptor, IsRefusedWithReasonAndOffset) {
  const MalformedCase& c = GetParam();
  // An exactly sized copy, so that reading past the end is caught under AddressSanitizer.
  const Bytes exact(c.descriptor.begin(), c.descriptor.end());
  const DescriptorParse parse = parseReportDescriptor(exact);
  EXPECT_FALSE(parse.lengths.has_value());
  EXPECT_NE(parse.error.find(c.reason), std::string::npos) << parse.error;
  EXPECT_NE(parse.error.find(c.where), std::string::npos) << parse.error;
}

const Bytes kHugeCount = {
    0xA1, 0x01,                    // Collection (Application)
    0x77, 0xFF, 0xFF, 0xFF, 0xFF,  //   Report Size (4294967295)
    0x97, 0xFF, 0xFF, 0xFF, 0xFF,  //   Report Count (4294967295)
    0xB1, 0x02,                    //   Feature
    0xC0,                          // End Collection
};

INSTANTIATE_TEST_SUITE_P(
    ReportDescriptor, MalformedDescriptor,
    testing::Values(
        MalformedCase{"Empty", {}, "empty report descriptor", ""},
        MalformedCase{"ItemDataCutOff",
                      {0x05, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x96, 0x40},  // Report Count, 1 of 2
                      "needs 2 data bytes but 1 remain", "at byte 6"},
        MalformedCase{"FourByteItemCutOff", {0x27, 0xFF, 0xFF}, "needs 4", "at byte 0"},
        MalformedCase{"LongItemHeaderCutOff", {0x05, 0x01, 0xFE, 0x02}, "long item header",
                      "at byte 2"},
        MalformedCase{"LongItemDataCutOff", {0x05, 0x01, 0xFE, 0x05, 0xF0, 0x01, 0x02},
                      "long item of 5 data bytes", "at byte 2"},
        MalformedCase{"ReportIdZero", {0xA1, 0x01, 0x85, 0x00, 0xC0}, "Report ID 0",
                      "at byte 2"},
        MalformedCase{"ReportIdWithoutData", {0x84}, "Report ID 0", "at byte 0"},
        MalformedCase{"ReportIdAbove255", {0x86, 0x00, 0x01}, "Report ID 256", "at byte 0"},
        MalformedCase{"PopOnEmptyStack", {0xA1, 0x01, 0xA4, 0xB4, 0xB4, 0xC0}, "Pop without",
                      "at byte 4"},
        MalformedCase{"PushTooDeep", repeat({0xA4}, 33), "Push nested deeper", "at byte 32"},
        MalformedCase{"EndCollectionWithoutCollection", {0x75, 0x08, 0xC0},
                      "End Collection without", "at byte 2"},
        MalformedCase{"CollectionLeftOpen", {0xA1, 0x01, 0xA1, 0x02, 0xC0},
                      "1 collection(s) still open", "at byte 5"},
        MalformedCase{"CollectionsTooDeep", repeat({0xA1, 0x00}, 65), "collections nested",
                      "at byte 128"},
        MalformedCase{"HugeReportCount", kHugeCount, "feature report 0 is longer than 65534",
                      "at byte 12"},
        MalformedCase{"ReportOneByteTooLong", featureOfBytes(65535), "longer than 65534",
                      "at byte 7"},
        MalformedCase{"ReportGrowsTooLongAcrossItems",
                      concat({{0x85, 0x07, 0x75, 0x08, 0x96, 0x40, 0x9C},  // ID 7, 40000 bytes
                              {0x81, 0x02, 0x81, 0x02}}),                  // Input twice
                      "input report 7 is longer", "at byte 9"}),
    [](const testing::TestParamInfo<MalformedCase>& testInfo) {
      return std::string{testInfo.param.name};
    });

// Each of these opens its collection early and closes it with its last byte, so a prefix cut
// after the opening is either cut inside an item or leaves the collection open: it must be
// refused, never misread. Shorter prefixes hold only global and local items.
TEST(ReportDescriptor, EveryTruncationInsideTheCollectionIsRefused) {
  struct Whole {
    const Bytes* bytes;
    std::size_t collectionAt;
  };
  for (const Whole& whole : {Whole{&kBootKeyboard, 4}, Whole{&kNumberedReports, 5},
                             Whole{&kPushPop, 5}, Whole{&kWithLongItems, 5}}) {
    ASSERT_EQ((*whole.bytes)[whole.collectionAt], 0xA1);
    for (std::size_t n = 0; n < whole.bytes->size(); ++n) {
      const Bytes prefix(whole.bytes->begin(),
                         whole.bytes->begin() + static_cast<std::ptrdiff_t>(n));
      const DescriptorParse parse = parseReportDescriptor(prefix);
      if (n > whole.collectionAt) {
        EXPECT_FALSE(parse.lengths.has_value()) << "cut at " << n;
        EXPECT_FALSE(parse.error.empty()) << "cut at " << n;
      } else if (parse.lengths) {
        EXPECT_EQ(parse.lengths->InputReportByteLength + parse.lengths->OutputReportByteLength +
                      parse.lengths->featureReportByteLength,
                  0)
            << "cut at " << n;
      }
    }
  }
}

}  // namespace
}  // namespace hidfw
