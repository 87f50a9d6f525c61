#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hidfw/BuildConfig.h"

namespace hidfw {

// Which boards the program will talk to: one vendor ID, one or more product IDs. The build fixes
// the values; tests may use their own.
struct AcceptedDevices {
  std::uint16_t AcceptedVendorId = config::AcceptedVendorId;
  std::vector<std::uint16_t> AcceptedProductIds{config::AcceptedProductIds.begin(),
                                                config::AcceptedProductIds.end()};
  std::uint16_t AlternateImageProductId = config::AlternateImageProductId;

  bool matches(std::uint16_t vendorId, std::uint16_t productId) const {
    return vendorId == AcceptedVendorId &&
           std::find(AcceptedProductIds.begin(), AcceptedProductIds.end(), productId) !=
               AcceptedProductIds.end();
  }
};

}  // namespace hidfw
