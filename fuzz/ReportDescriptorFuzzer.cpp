// libFuzzer target: the report-descriptor reader on arbitrary bytes.
//
// Besides never reading outside the input (AddressSanitizer) and never overflowing
// (UndefinedBehaviorSanitizer), every answer must be one of two shapes:
// - read to the end: lengths set, no error, and each length 0 (no report of that kind) or at least
//   2 (the report-ID byte and at least one byte of data);
// - refused: no lengths, and an error that names a byte offset inside the descriptor (or says that
//   it is empty).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "device/ReportDescriptor.h"

namespace {

[[noreturn]] void broken(const char* what, const hidfw::DescriptorParse& parse) {
  std::fprintf(stderr, "report descriptor invariant broken: %s\n  error: \"%s\"\n", what,
               parse.error.c_str());
  if (parse.lengths) {
    std::fprintf(stderr, "  lengths: input %u, output %u, feature %u, report IDs %s\n",
                 unsigned{parse.lengths->InputReportByteLength},
                 unsigned{parse.lengths->OutputReportByteLength},
                 unsigned{parse.lengths->featureReportByteLength},
                 parse.lengths->usesReportIds ? "yes" : "no");
  }
  std::abort();
}

bool plausibleLength(std::uint16_t length) { return length == 0 || length >= 2; }

// The offset in "... at byte N" at the end of an error, or npos when there is none.
std::size_t errorOffset(std::string_view error) {
  constexpr std::string_view marker = " at byte ";
  const std::size_t at = error.rfind(marker);
  if (at == std::string_view::npos) return std::string_view::npos;
  const std::string_view digits = error.substr(at + marker.size());
  if (digits.empty() || digits.size() > 9) return std::string_view::npos;
  std::size_t offset = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::string_view::npos;
    offset = offset * 10 + static_cast<std::size_t>(c - '0');
  }
  return offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> descriptor(data, size);
  const hidfw::DescriptorParse parse = hidfw::parseReportDescriptor(descriptor);

  if (parse.lengths) {
    if (!parse.error.empty()) broken("lengths and an error at once", parse);
    const hidfw::ReportLengths& l = *parse.lengths;
    if (!plausibleLength(l.InputReportByteLength)) broken("input length of 1", parse);
    if (!plausibleLength(l.OutputReportByteLength)) broken("output length of 1", parse);
    if (!plausibleLength(l.featureReportByteLength)) broken("feature length of 1", parse);
  } else {
    if (parse.error.empty()) broken("refused without an error", parse);
    if (size > 0) {
      const std::size_t offset = errorOffset(parse.error);
      if (offset == std::string_view::npos) broken("error names no byte offset", parse);
      if (offset > size) broken("error names an offset past the end", parse);
    }
  }
  return 0;
}
