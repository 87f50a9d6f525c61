// A small look at a board through the project's own hidapi backend and discovery, for the
// end-to-end tests. Prints one "key=value" line per finding on stdout.
//
//   hid_probe list            every HID interface the backend lists
//   hid_probe find            FindTheHid with the build's accepted IDs: the board and its
//                             feature-report length, learnt from its report descriptor
//   hid_probe send FILE       find, then each 40-byte record of FILE in one feature report of the
//                             board's length (report ID 0, the record, zeros after), through
//                             HidPlatform::sendFeatureReport; stops at the first failure
//
// Exit status: 0 when everything asked for worked, 1 when not (the reason on stderr), 2 for bad
// arguments.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/DeviceState.h"
#include "device/Discovery.h"
#include "device/HidapiPlatform.h"

namespace {

constexpr std::size_t RecordSize = 40;

int list(hidfw::HidPlatform& platform) {
  std::vector<hidfw::HidInterfaceInfo> interfaces;
  const hidfw::ApiResult r = platform.listInterfaces(interfaces);
  if (!r.ok()) {
    std::fprintf(stderr, "hid_probe: %s\n", r.describe().c_str());
    return 1;
  }
  for (const auto& i : interfaces) {
    std::printf("interface path=%s vid=0x%04x pid=0x%04x\n", i.path.c_str(), i.vendorId,
                i.productId);
  }
  return 0;
}

bool find(hidfw::HidPlatform& platform, hidfw::DeviceState& state) {
  if (!hidfw::FindTheHid(platform, state, hidfw::AcceptedDevices{})) {
    std::fprintf(stderr, "hid_probe: no accepted board: %s\n",
                 state.LastApiResult.describe().c_str());
    return false;
  }
  std::printf("found path=%s vid=0x%04x pid=0x%04x\n", state.InterfacePath.c_str(),
              state.DeviceAttributes.VendorID, state.DeviceAttributes.ProductID);
  std::printf("feature_length=%u\n", state.ReportCaps.FeatureReportByteLength);
  if (!state.ReportCaps.descriptorError.empty()) {
    std::printf("descriptor_error=%s\n", state.ReportCaps.descriptorError.c_str());
  }
  return true;
}

int send(hidfw::HidPlatform& platform, hidfw::DeviceState& state, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() % RecordSize != 0) {
    std::fprintf(stderr, "hid_probe: %s is not whole records\n", file.c_str());
    return 2;
  }
  if (!find(platform, state)) return 1;
  const std::size_t length = state.ReportCaps.FeatureReportByteLength;
  if (length < 1 + RecordSize) {
    std::fprintf(stderr, "hid_probe: feature reports of %zu bytes cannot carry a record\n", length);
    return 1;
  }
  std::vector<std::uint8_t> report(length);
  std::size_t sent = 0;
  for (std::size_t offset = 0; offset < bytes.size(); offset += RecordSize) {
    std::fill(report.begin(), report.end(), 0);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), RecordSize,
                report.begin() + 1);
    const hidfw::ApiResult r = state.DeviceHandle->sendFeatureReport(report);
    if (!r.ok()) {
      std::printf("sent=%zu\n", sent);
      std::fprintf(stderr, "hid_probe: report %zu: %s\n", sent + 1, r.describe().c_str());
      return 1;
    }
    ++sent;
  }
  std::printf("sent=%zu\n", sent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  auto platform = hidfw::makeHidapiPlatform();
  hidfw::DeviceState state;
  int status = 2;
  if (command == "list" && argc == 2) {
    status = list(*platform);
  } else if (command == "find" && argc == 2) {
    status = find(*platform, state) ? 0 : 1;
  } else if (command == "send" && argc == 3) {
    status = send(*platform, state, argv[2]);
  } else {
    std::fprintf(stderr, "usage: hid_probe list | find | send FILE\n");
  }
  hidfw::closeBothHandles(state);
  return status;
}
