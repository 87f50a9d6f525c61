// Copies the simulation's images into a folder, for a test on the host that checks what the
// Windows build did with them: sample_images FOLDER
// Says on standard output which is which: "primary NAME" and "alternate NAME PRODUCT-ID" (the
// product ID in four lowercase hex digits, as hidfw-cli writes it).

#include <cstdio>
#include <filesystem>

#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"
#include "sim/SampleImages.h"
#include "update/FirmwareImage.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sample_images FOLDER\n");
    return 2;
  }
  const hidfw::sim::SimulationImages images;
  if (!images.ok()) {
    std::fprintf(stderr, "%s\n", images.error().c_str());
    return 1;
  }
  std::error_code error;
  for (const char* name : {hidfw::PrimaryImageName, hidfw::AlternateImageName}) {
    std::filesystem::copy_file(images.folder() / name, std::filesystem::path(argv[1]) / name,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
      std::fprintf(stderr, "cannot copy %s: %s\n", name, error.message().c_str());
      return 1;
    }
  }
  std::printf("primary %s\nalternate %s %s\n", hidfw::PrimaryImageName, hidfw::AlternateImageName,
              hidfw::hex4(hidfw::config::AlternateImageProductId).c_str());
  return 0;
}
