// libFuzzer target: decoding a device string (UTF-16 from the board) to UTF-8.
//
// The input bytes are the string descriptor's payload: little-endian UTF-16 code units (an odd
// last byte is dropped). The output is checked against an independent reading of the same units:
// it must be well-formed UTF-8 (no overlong form, no surrogate, nothing above U+10FFFF), contain no
// zero byte, stay within the bound below, and decode back to exactly the units that were kept
// (up to the first zero unit, at most MaxDeviceStringUnits of them), with each unpaired surrogate
// replaced by U+FFFD.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "device/DeviceStrings.h"

namespace {

// Each kept unit becomes at most 3 bytes: a unit of the Basic Multilingual Plane takes 1 to 3, an
// unpaired surrogate becomes U+FFFD (3), and a surrogate pair (2 units) becomes 4 bytes, which is
// 2 per unit. So 126 units give at most 378 bytes, reached by 126 units at or above U+0800.
constexpr std::size_t MaxUtf8Bytes = hidfw::MaxDeviceStringUnits * 3;

[[noreturn]] void broken(const char* what, std::u16string_view units, const std::string& out) {
  std::fprintf(stderr, "device string invariant broken: %s\n  units (%zu):", what, units.size());
  for (const char16_t u : units) std::fprintf(stderr, " %04X", unsigned{u});
  std::fprintf(stderr, "\n  output (%zu):", out.size());
  for (const char c : out) std::fprintf(stderr, " %02X", unsigned{static_cast<unsigned char>(c)});
  std::fprintf(stderr, "\n");
  std::abort();
}

bool isSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Strict UTF-8 to UTF-16; nullopt on anything that is not well-formed.
std::optional<std::u16string> strictUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, cp = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, cp = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, cp = lead & 0x07u, least = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i - 1 < extra) return std::nullopt;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || isSurrogate(cp)) return std::nullopt;
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += 1 + extra;
  }
  return out;
}

// What the board's units should read as: cut at the first zero unit or after the maximum, then
// every surrogate that is not half of a pair replaced by U+FFFD.
std::u16string expectedUnits(std::u16string_view units) {
  if (units.size() > hidfw::MaxDeviceStringUnits) units = units.substr(0, hidfw::MaxDeviceStringUnits);
  if (const std::size_t nul = units.find(u'\0'); nul != std::u16string_view::npos)
    units = units.substr(0, nul);
  std::u16string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out += u;
      out += units[++i];
    } else if (high || low) {
      out += u'\uFFFD';
    } else {
      out += u;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));

  const std::string out = hidfw::decodeDeviceString(units);

  if (out.size() > MaxUtf8Bytes) broken("longer than 378 bytes", units, out);
  if (out.find('\0') != std::string::npos) broken("contains a zero byte", units, out);
  const std::optional<std::u16string> back = strictUtf8ToUtf16(out);
  if (!back) broken("not well-formed UTF-8", units, out);
  if (*back != expectedUnits(units)) broken("does not read back as the units kept", units, out);
  return 0;
}
