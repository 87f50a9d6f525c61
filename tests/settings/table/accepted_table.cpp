// What a build's accepted-device table holds, as the programs take it: one line per product ID
// ("1209:0042"), then "alternate" and its ID, then whether any other product of the vendor (or
// none) would be taken.

#include <cstdio>

#include "device/AcceptedDevices.h"

int main() {
  const hidfw::AcceptedDevices accepted;
  for (const std::uint16_t product : accepted.AcceptedProductIds)
    std::printf("%04x:%04x\n", accepted.AcceptedVendorId, product);
  std::printf("alternate %04x\n", accepted.AlternateImageProductId);
  int others = 0;
  for (unsigned product = 0; product <= 0xFFFF; ++product)
    if (accepted.matches(accepted.AcceptedVendorId, static_cast<std::uint16_t>(product))) ++others;
  std::printf("accepted in all %d\n", others);
}
