#pragma once

// Reading a HID report descriptor (HID 1.11, section 6.2.2) for the report lengths a device uses.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/HidPlatform.h"

namespace hidfw {

// Lengths as the HID class reports them: the largest report of each kind in bytes, plus one byte
// for the report ID, which counts even when the device numbers no reports. 0 when the descriptor
// declares no report of that kind.
struct ReportLengths {
  std::uint16_t InputReportByteLength = 0;
  std::uint16_t OutputReportByteLength = 0;
  std::uint16_t featureReportByteLength = 0;
  bool usesReportIds = false;
};

struct DescriptorParse {
  std::optional<ReportLengths> lengths;  // set when the descriptor was read to its end
  std::string error;                     // why not, with the byte offset; empty on success
};

// Never reads outside `descriptor`; a truncated or malformed descriptor gives an error, never a
// crash.
DescriptorParse parseReportDescriptor(std::span<const std::uint8_t> descriptor);

// HidDevice::getFeatureReportLength for a backend that reads the descriptor itself: `out` is the
// length the descriptor gives; a descriptor that is not understood fails `operation` as an
// invalid argument, with the reason and the byte offset.
ApiResult featureReportLengthOf(std::span<const std::uint8_t> descriptor,
                                const std::string& operation, std::uint16_t& out);

}  // namespace hidfw
