#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/DeviceState.h"

namespace hidfw {

// The longest string a USB string descriptor can hold, in UTF-16 code units.
inline constexpr std::size_t MaxDeviceStringUnits = 126;

// UTF-16 from a device to UTF-8: ends at the first zero unit or after MaxDeviceStringUnits units;
// an unpaired surrogate becomes U+FFFD.
std::string decodeDeviceString(std::u16string_view units);

// All of `units` as UTF-8 (a zero unit included); an unpaired surrogate becomes U+FFFD.
std::string utf8FromUtf16(std::u16string_view units);

// Reads one of the board's strings and decodes it; `text` is empty when the read failed.
ApiResult readDeviceString(HidDevice& device, DeviceString which, std::string& text);

// Four lower-case hexadecimal digits, as IDs are shown: 0x1209 gives "1209".
std::string hex4(std::uint16_t value);

// " <major>.<minor>": the high byte in decimal, the low byte in upper-case hexadecimal without
// padding (0x0105 gives " 1.5").
std::string versionText(std::uint16_t versionNumber);

// What the identity panel shows: each text begins with one space; a value stays empty (nullopt)
// when its read failed. The version is shown only when the manufacturer read succeeded.
struct DeviceIdentity {
  std::optional<std::string> manufacturer;
  std::optional<std::string> product;
  std::optional<std::string> version;
  std::optional<std::string> serialNumber;
};

// Reads the three strings through the string device; each read fails when it is not open. Nothing
// is read when no board was found.
DeviceIdentity readDeviceIdentity(const DeviceState& state);

}  // namespace hidfw
