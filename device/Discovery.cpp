/*
 * Finds the board among the system's HID interfaces and puts it into the device state. A scan
 * lists the interfaces, narrows them by listed IDs and port, then opens the rest one at a time and
 * takes the first whose own attributes and optional filter agree. FindTheHid releases the board
 * held before, runs that scan and stores its result.
 */
#include "device/Discovery.h"

#include <algorithm>
#include <vector>

namespace hidfw {

bool LeavingInterface::is(const std::string& otherPath, const std::string& otherInstance) const {
  if (instance.empty() || otherInstance.empty()) return otherPath == path;
  return otherInstance == instance;
}

Scan scanForBoard(HidPlatform& platform, const AcceptedDevices& accepted,
                  const CandidateFilter& filter, const std::string& port,
                  LeavingInterface* leaving) {
  Scan scan;
  // Cleared first, so a failed listing leaves nullopt and not the answer of an earlier scan.
  if (leaving) leaving->listed.reset();

  std::vector<HidInterfaceInfo> interfaces;
  scan.listing = platform.listInterfaces(interfaces);
  if (!scan.listing.ok()) return scan;
  if (leaving) {
    leaving->listed =
        std::any_of(interfaces.begin(), interfaces.end(),
                    [&](const HidInterfaceInfo& i) { return leaving->is(i.path, i.instance); });
    if (*leaving->listed) return scan;
  }

  for (const HidInterfaceInfo& info : interfaces) {
    if (!accepted.matches(info.vendorId, info.productId)) continue;
    if (!port.empty() && info.port != port) continue;

    std::unique_ptr<HidDevice> device;
    const ApiResult opened = platform.open(info.path, OpenMode::Blocking, device);
    if (!opened.ok()) {
      scan.unopened.push_back({info, opened});
      continue;
    }

    HidAttributes attributes;
    const ApiResult read = device->getAttributes(attributes);
    // The IDs are checked again on the opened device. The filter comes last, so it is given only
    // devices whose attributes were read and accepted.
    const bool match = read.ok() && accepted.matches(attributes.vendorId, attributes.productId) &&
                       (!filter || filter(*device, info));
    if (match) {
      scan.board = BoardConnection(info, std::move(device), attributes);
      break;
    }
    // A candidate turned down for its IDs or by the filter is not recorded here, only one whose
    // read failed.
    if (!read.ok()) scan.unopened.push_back({info, read});
  }
  if (!scan.board.isOpen()) return scan;

  scan.board.readReportCaps();
  scan.board.openStringDevice(platform);
  return scan;
}

bool FindTheHid(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                const CandidateFilter& filter, const std::string& port,
                LeavingInterface* leaving) {
  state.board = {};
  Scan scan = scanForBoard(platform, accepted, filter, port, leaving);
  state.board = std::move(scan.board);
  state.unopenedCandidates = std::move(scan.unopened);
  state.deviceFound = state.board.isOpen();
  // When no board is found, the path of the previous one stays in place.
  if (state.deviceFound) state.interfacePath = state.board.interfacePath();
  return state.deviceFound;
}

}  // namespace hidfw
