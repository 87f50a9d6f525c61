#include "device/ReportDescriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

// What this reader keeps and what it refuses:
// - Only the global state that decides lengths is kept (Report Size, Report Count, Report ID).
//   Usage Page, logical and physical extents, Unit Exponent and Unit are read past; local items
//   (usages, designators, strings, delimiters) say what data means, not how long it is, so
//   there is nothing to keep for them and nothing to reset after a main item.
// - Items with an unknown tag, and short items of the reserved type, are skipped: the prefix gives
//   their length, so skipping them is safe, and newer devices may use tags this code doesn't know.
//   Long items are skipped the same way.
// - Errors: an item or long item cut off by the end, Report ID 0 or above 255, Pop with nothing
//   pushed, more than 32 pushes or 64 nested collections, End Collection with none open, a
//   collection still open at the end, and a report longer than 65534 bytes (with its ID byte
//   the length must fit 16 bits). Windows accepts some unbalanced descriptors, but a descriptor
//   that doesn't close what it opens is one whose lengths we would not trust.
// - Data items declared before the first Report ID item belong to report 0 and count as a report
//   of their own, even if the descriptor numbers its other reports.
// - A data item of no bits (Report Size or Report Count 0) declares nothing.

namespace hidfw {
namespace {

constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Item types, bits 2-3 of the prefix.
constexpr unsigned kMain = 0;
constexpr unsigned kGlobal = 1;

// Main item tags.
constexpr unsigned kInput = 0x8;
constexpr unsigned kOutput = 0x9;
constexpr unsigned kCollection = 0xA;
constexpr unsigned kFeature = 0xB;
constexpr unsigned kEndCollection = 0xC;

// Global item tags this reader acts on.
constexpr unsigned kReportSize = 0x7;
constexpr unsigned kReportId = 0x8;
constexpr unsigned kReportCount = 0x9;
constexpr unsigned kPush = 0xA;
constexpr unsigned kPop = 0xB;

constexpr std::size_t kMaxPushDepth = 32;
constexpr std::size_t kMaxCollectionDepth = 64;
constexpr std::uint64_t kMaxReportBytes = 65534;

struct Globals {
  std::uint32_t reportSize = 0;  // bits per field
  std::uint32_t reportCount = 0;
  std::uint8_t reportId = 0;  // 0 until a Report ID item appears
};

enum Kind : std::size_t { kInputKind, kOutputKind, kFeatureKind, kKindCount };
constexpr std::array<const char*, kKindCount> kKindNames = {"input", "output", "feature"};

// Bits declared so far for each report ID of one kind.
struct Reports {
  std::array<std::uint64_t, 256> bits{};
  std::array<bool, 256> declared{};
};

std::string hexByte(std::uint8_t byte) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  return {'0', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

DescriptorParse fail(const std::string& what, std::size_t offset) {
  return {std::nullopt, what + " at byte " + std::to_string(offset)};
}

std::uint16_t byteLength(const Reports& reports) {
  std::uint64_t longest = 0;
  bool any = false;
  for (std::size_t id = 0; id < reports.bits.size(); ++id) {
    if (!reports.declared[id]) continue;
    any = true;
    longest = std::max(longest, (reports.bits[id] + 7) / 8);
  }
  // Bounded by kMaxReportBytes while parsing, so the ID byte still fits.
  return any ? static_cast<std::uint16_t>(longest + 1) : std::uint16_t{0};
}

}  // namespace

DescriptorParse parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  if (descriptor.empty()) return {std::nullopt, "empty report descriptor"};

  Globals globals;
  std::vector<Globals> pushed;
  std::size_t openCollections = 0;
  std::array<Reports, kKindCount> reports{};
  bool usesReportIds = false;

  std::size_t pos = 0;
  while (pos < descriptor.size()) {
    const std::size_t at = pos;
    const std::size_t left = descriptor.size() - pos;
    const std::uint8_t prefix = descriptor[pos];

    if (prefix == kLongItemPrefix) {  // 0xFE, bDataSize, bLongItemTag, data
      if (left < 3) return fail("long item header cut off by the end of the descriptor", at);
      const std::size_t dataSize = descriptor[pos + 1];
      if (left - 3 < dataSize) {
        return fail("long item of " + std::to_string(dataSize) +
                        " data bytes runs past the end of the descriptor",
                    at);
      }
      pos += 3 + dataSize;
      continue;
    }

    const std::size_t size = (prefix & 0x3u) == 0x3u ? 4 : (prefix & 0x3u);
    const auto type = static_cast<unsigned>((prefix >> 2) & 0x3u);
    const auto tag = static_cast<unsigned>(prefix >> 4);
    if (left - 1 < size) {
      return fail("item " + hexByte(prefix) + " needs " + std::to_string(size) +
                      " data bytes but " + std::to_string(left - 1) + " remain",
                  at);
    }
    std::uint32_t value = 0;  // little-endian, unsigned; only unsigned values matter here
    for (std::size_t i = 0; i < size; ++i) {
      value |= static_cast<std::uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + size;

    if (type == kGlobal) {
      switch (tag) {
        case kReportSize: globals.reportSize = value; break;
        case kReportCount: globals.reportCount = value; break;
        case kReportId:
          if (value == 0 || value > 255) {
            return fail("Report ID " + std::to_string(value) + " is outside 1-255", at);
          }
          globals.reportId = static_cast<std::uint8_t>(value);
          usesReportIds = true;
          break;
        case kPush:
          if (pushed.size() >= kMaxPushDepth) {
            return fail("Push nested deeper than " + std::to_string(kMaxPushDepth), at);
          }
          pushed.push_back(globals);
          break;
        case kPop:
          if (pushed.empty()) return fail("Pop without a matching Push", at);
          globals = pushed.back();
          pushed.pop_back();
          break;
        default: break;  // other global items don't change lengths
      }
    } else if (type == kMain) {
      Kind kind = kKindCount;
      switch (tag) {
        case kInput: kind = kInputKind; break;
        case kOutput: kind = kOutputKind; break;
        case kFeature: kind = kFeatureKind; break;
        case kCollection:
          if (openCollections >= kMaxCollectionDepth) {
            return fail("collections nested deeper than " + std::to_string(kMaxCollectionDepth),
                        at);
          }
          ++openCollections;
          break;
        case kEndCollection:
          if (openCollections == 0) return fail("End Collection without an open collection", at);
          --openCollections;
          break;
        default: break;  // unknown main item: skipped
      }
      if (kind != kKindCount) {
        // Both factors are below 2^32, so the product and the bounded sum fit 64 bits.
        const std::uint64_t itemBits =
            static_cast<std::uint64_t>(globals.reportSize) * globals.reportCount;
        std::uint64_t& bits = reports[kind].bits[globals.reportId];
        if (itemBits > kMaxReportBytes * 8 || bits + itemBits > kMaxReportBytes * 8) {
          return fail(std::string{kKindNames[kind]} + " report " +
                          std::to_string(globals.reportId) + " is longer than " +
                          std::to_string(kMaxReportBytes) + " bytes",
                      at);
        }
        bits += itemBits;
        if (itemBits > 0) reports[kind].declared[globals.reportId] = true;
      }
    }
    // Local items and the reserved type: nothing to keep.
  }

  if (openCollections != 0) {
    return fail(std::to_string(openCollections) + " collection(s) still open at the end",
                descriptor.size());
  }

  ReportLengths lengths;
  lengths.InputReportByteLength = byteLength(reports[kInputKind]);
  lengths.OutputReportByteLength = byteLength(reports[kOutputKind]);
  lengths.featureReportByteLength = byteLength(reports[kFeatureKind]);
  lengths.usesReportIds = usesReportIds;
  return {lengths, {}};
}

ApiResult featureReportLengthOf(std::span<const std::uint8_t> descriptor,
                                const std::string& operation, std::uint16_t& out) {
  out = 0;
  const DescriptorParse parse = parseReportDescriptor(descriptor);
  if (!parse.lengths)
    return ApiResult::failure(operation, ApiError::InvalidArgument,
                              "report descriptor not understood: " + parse.error);
  out = parse.lengths->featureReportByteLength;
  return ApiResult::success(operation);
}

}  // namespace hidfw
