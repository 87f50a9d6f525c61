// Inputs the fuzzers in fuzz/ found, kept so that what they broke stays fixed.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/ReportDescriptor.h"

namespace hidfw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// hidfw_fuzz_descriptor: a main item declared while Report Size or Report Count is 0 carries no
// data, yet it made a report of that kind exist, with a length of 1 (the report-ID byte alone).
// It declares nothing; a zero-bit item next to real data changes nothing either.
TEST(FuzzRegression, MainItemOfNoBitsDeclaresNoReport) {
  const Bytes found = {0x91, 0x0B};  // Output, with neither Report Size nor Report Count set
  const DescriptorParse parse = parseReportDescriptor(found);
  ASSERT_TRUE(parse.lengths.has_value()) << parse.error;
  EXPECT_EQ(parse.lengths->OutputReportByteLength, 0);

  const Bytes mixed = {
      0xA1, 0x01,  // Collection (Application)
      0x75, 0x08,  //   Report Size (8)
      0x95, 0x00,  //   Report Count (0)
      0x81, 0x02,  //   Input: no bits
      0xB1, 0x02,  //   Feature: no bits
      0x85, 0x02,  //   Report ID (2)
      0x95, 0x04,  //   Report Count (4)
      0xB1, 0x02,  //   Feature: report 2, 4 bytes
      0xC0,        // End Collection
  };
  const DescriptorParse mixedParse = parseReportDescriptor(mixed);
  ASSERT_TRUE(mixedParse.lengths.has_value()) << mixedParse.error;
  EXPECT_EQ(mixedParse.lengths->InputReportByteLength, 0);
  EXPECT_EQ(mixedParse.lengths->featureReportByteLength, 5);
  EXPECT_TRUE(mixedParse.lengths->usesReportIds);
}

}  // namespace
}  // namespace hidfw
