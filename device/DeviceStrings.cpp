#include "device/DeviceStrings.h"

#include <algorithm>

namespace hidfw {
namespace {

// The ranges pick one to four bytes: U+20AC takes the third branch and becomes E2 82 AC. A
// surrogate would be encoded as it stands, so utf8FromUtf16 must sort those out first.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string decodeDeviceString(std::u16string_view units) {
  // The cut comes before the search for a zero and may split a surrogate pair; the half left at
  // the end then decodes to U+FFFD.
  units = units.substr(0, std::min(units.size(), MaxDeviceStringUnits));
  if (const auto nul = units.find(u'\0'); nul != std::u16string_view::npos)
    units = units.substr(0, nul);
  return utf8FromUtf16(units);
}

std::string utf8FromUtf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // step of i skips the low half, which would otherwise add a U+FFFD.
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      appendUtf8(out, 0xFFFD);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

ApiResult readDeviceString(HidDevice& device, DeviceString which, std::string& text) {
  std::u16string units;
  ApiResult result = device.getString(which, units);
  text = result.ok() ? decodeDeviceString(units) : std::string{};
  return result;
}

std::string hex4(std::uint16_t value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string text(4, '0');
  for (std::size_t i = 0; i < 4; ++i) text[3 - i] = hex[(value >> (4 * i)) & 0xFu];
  return text;
}

std::string versionText(std::uint16_t versionNumber) {
  static constexpr char hex[] = "0123456789ABCDEF";
  const unsigned major = versionNumber >> 8;
  const unsigned minor = versionNumber & 0xFFu;
  std::string text(" ");
  text += std::to_string(major);
  text += '.';
  // The high digit appears only when it is not zero: 0x0210 gives " 2.10".
  if (minor >= 0x10) text += hex[minor >> 4];
  text += hex[minor & 0xFu];
  return text;
}

DeviceIdentity readDeviceIdentity(const DeviceState& state) {
  DeviceIdentity identity;
  if (!state.deviceFound) return identity;

  HidDevice* const strings = state.board.stringDevice();
  auto read = [&](DeviceString which) -> std::optional<std::string> {
    std::string decoded;
    if (strings == nullptr || !readDeviceString(*strings, which, decoded).ok()) return std::nullopt;
    std::string text(" ");
    text += decoded;
    return text;
  };
  identity.manufacturer = read(DeviceString::Manufacturer);
  if (identity.manufacturer)
    identity.version = versionText(state.board.attributes().versionNumber);
  identity.product = read(DeviceString::Product);
  identity.serialNumber = read(DeviceString::SerialNumber);
  return identity;
}

}  // namespace hidfw
