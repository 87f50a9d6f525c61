#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "hidfw/BuildConfig.h"

namespace hidfw {

// Which boards the program will talk to. The build fixes the values; tests may use their own.
struct AcceptedDevices {
  std::uint16_t AcceptedVendorId = config::AcceptedVendorId;
  std::array<std::uint16_t, 8> AcceptedProductIds = config::AcceptedProductIds;
  std::uint16_t AlternateImageProductId = config::AlternateImageProductId;

  bool matches(std::uint16_t vendorId, std::uint16_t productId) const {
    return vendorId == AcceptedVendorId &&
           std::find(AcceptedProductIds.begin(), AcceptedProductIds.end(), productId) !=
               AcceptedProductIds.end();
  }
};

}  // namespace hidfw
