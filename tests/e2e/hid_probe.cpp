// A small look at a board through the project's own hidapi backend and discovery, for the
// end-to-end tests. Prints one "key=value" line per finding on stdout.
//
//   hid_probe list            every HID interface the backend lists
//   hid_probe find            FindTheHid with the build's accepted IDs: the board and its
//                             feature-report length, learnt from its report descriptor
//   hid_probe send FILE       find, then each 40-byte record of FILE in one feature report of the
//                             board's length (report ID 0, the record, zeros after), through
//                             HidPlatform::sendFeatureReport; stops at the first failure
//   hid_probe stale FILE      find, send the loader command and keep the handle open while the
//                             board restarts; once another USB device is listed, send one record
//                             through the old handle (it must fail), then find the board afresh
//                             and send FILE's first record through the new one. Prints the USB
//                             device (devpath and devnum from sysfs) behind each node it uses.
//
// Exit status: 0 when everything asked for worked, 1 when not (the reason on stderr), 2 for bad
// arguments.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/DeviceState.h"
#include "device/Discovery.h"
#include "os/HidapiPlatform.h"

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
  hidfw::Scan scan = hidfw::scanForBoard(platform, hidfw::AcceptedDevices{});
  if (!scan.board.isOpen()) {
    const hidfw::ApiResult& why =
        scan.unopened.empty() ? scan.listing : scan.unopened.back().reason;
    std::fprintf(stderr, "hid_probe: no accepted board: %s\n", why.describe().c_str());
    return false;
  }
  state.board = std::move(scan.board);
  state.deviceFound = true;
  std::printf("found path=%s vid=0x%04x pid=0x%04x\n", state.board.interfacePath().c_str(),
              state.board.attributes().vendorId, state.board.attributes().productId);
  std::printf("feature_length=%u\n", state.board.reportCaps().featureReportByteLength);
  if (!state.board.reportCaps().descriptorError.empty()) {
    std::printf("descriptor_error=%s\n", state.board.reportCaps().descriptorError.c_str());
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
  const std::size_t length = state.board.reportCaps().featureReportByteLength;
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
    const hidfw::ApiResult r = state.board.reportDevice()->sendFeatureReport(report);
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

// "devpath:devnum" of the USB device behind a hidraw node: the port and the address the bus gave
// it. A device that comes back on the same port has the same devpath and another devnum, even where
// its node has the same name as before. Empty when there is no USB device behind the node.
std::string usbDevice(const std::string& node) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path hidraw = fs::path("/sys/class/hidraw") / fs::path(node).filename() / "device";
  const fs::path usb = fs::canonical(hidraw, error).parent_path().parent_path();
  auto read = [&](const char* name) {
    std::ifstream in(usb / name);
    std::string value;
    std::getline(in, value);
    return value;
  };
  return error ? std::string() : read("devpath") + ":" + read("devnum");
}

// Waits up to 10 s for an interface behind another USB device than `before`.
bool waitForAnotherDevice(hidfw::HidPlatform& platform, const std::string& before) {
  for (int k = 0; k < 200; ++k) {
    std::vector<hidfw::HidInterfaceInfo> interfaces;
    if (platform.listInterfaces(interfaces).ok()) {
      for (const auto& i : interfaces) {
        const std::string usb = usbDevice(i.path);
        if (!usb.empty() && usb != before) {
          std::printf("returned path=%s usb=%s pid=0x%04x\n", i.path.c_str(), usb.c_str(),
                      i.productId);
          return true;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::uint8_t> firstRecordReport(const std::string& file, std::size_t length) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> report(length, 0);
  in.read(reinterpret_cast<char*>(report.data() + 1), static_cast<std::streamsize>(RecordSize));
  return report;
}

int stale(hidfw::HidPlatform& platform, hidfw::DeviceState& state, const std::string& file) {
  if (!find(platform, state)) return 1;
  const std::string before = usbDevice(state.board.interfacePath());
  const std::size_t length = state.board.reportCaps().featureReportByteLength;
  std::printf("usb=%s\n", before.c_str());
  std::vector<std::uint8_t> loader(length, 0);
  const std::uint8_t signature[] = {0xB0, 0x07, 0x1D};
  std::copy(std::begin(signature), std::end(signature), loader.begin() + 1);
  const hidfw::ApiResult command = state.board.reportDevice()->sendFeatureReport(loader);
  std::printf("loader_send=%s\n", hidfw::toString(command.error));
  if (!waitForAnotherDevice(platform, before)) {
    std::fprintf(stderr, "hid_probe: the board did not come back as another USB device\n");
    return 1;
  }
  const hidfw::ApiResult old =
      state.board.reportDevice()->sendFeatureReport(firstRecordReport(file, length));
  std::printf("stale_send=%s\n", hidfw::toString(old.error));
  state = hidfw::DeviceState{};
  if (!find(platform, state)) return 1;
  std::printf("usb=%s\n", usbDevice(state.board.interfacePath()).c_str());
  const std::size_t fresh = state.board.reportCaps().featureReportByteLength;
  const hidfw::ApiResult sent =
      state.board.reportDevice()->sendFeatureReport(firstRecordReport(file, fresh));
  std::printf("fresh_send=%s\n", hidfw::toString(sent.error));
  return old.ok() || !sent.ok() ? 1 : 0;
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
  } else if (command == "stale" && argc == 3) {
    status = stale(*platform, state, argv[2]);
  } else {
    std::fprintf(stderr, "usage: hid_probe list | find | send FILE | stale FILE\n");
  }
  return status;
}
