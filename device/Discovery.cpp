/*
 * Scans the listed HID interfaces for an accepted board and fills DeviceState with what it learns.
 * FindTheHid first drops the previous scan's handles, then lists, opens and checks candidates in
 * listing order, stopping at the first match. ReadReportCaps needs an open DeviceHandle, so it
 * runs only after a match.
 */
#include "device/Discovery.h"

#include <algorithm>
#include <vector>

namespace hidfw {

bool LeavingInterface::is(const std::string& otherPath, const std::string& otherInstance) const {
  if (instance.empty() || otherInstance.empty()) return otherPath == path;
  return otherInstance == instance;
}

bool FindTheHid(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                const CandidateFilter& filter, const std::string& port,
                LeavingInterface* leaving) {
  closeBothHandles(state);
  state.DeviceFound = false;
  state.unopenedCandidates.clear();
  // Cleared before listing, so a failed listing leaves nullopt and not an earlier scan's answer.
  if (leaving) leaving->listed.reset();

  std::vector<HidInterfaceInfo> interfaces;
  state.LastApiResult = platform.listInterfaces(interfaces);
  if (!state.LastApiResult.ok()) return false;
  if (leaving) {
    leaving->listed =
        std::any_of(interfaces.begin(), interfaces.end(),
                    [&](const HidInterfaceInfo& i) { return leaving->is(i.path, i.instance); });
    if (*leaving->listed) return false;
  }

  for (const HidInterfaceInfo& info : interfaces) {
    if (!accepted.matches(info.vendorId, info.productId)) continue;
    if (!port.empty() && info.port != port) continue;
    state.InterfacePath = info.path;
    state.InterfaceInstance = info.instance;

    state.LastApiResult = platform.open(info.path, OpenMode::Blocking, state.DeviceHandle);
    if (!state.LastApiResult.ok()) {
      state.unopenedCandidates.push_back({info, state.LastApiResult});
      continue;
    }

    HidAttributes attributes;
    state.LastApiResult = state.DeviceHandle->getAttributes(attributes);
    // The filter comes last, so it sees only devices whose attributes were read and accepted.
    const bool match = state.LastApiResult.ok() &&
                       accepted.matches(attributes.VendorID, attributes.ProductID) &&
                       (!filter || filter(*state.DeviceHandle, info));
    if (match) {
      state.DeviceAttributes = attributes;
      state.DeviceFound = true;
      break;
    }
    // Recorded before closeHandle, which overwrites LastApiResult with a success. Unaccepted IDs
    // alone leave the result ok and are not recorded.
    if (!state.LastApiResult.ok()) state.unopenedCandidates.push_back({info, state.LastApiResult});
    closeHandle(state, state.DeviceHandle);
  }
  if (!state.DeviceFound) return false;

  ReadReportCaps(state);

  // A failure here still counts as found: the caller gets true, and LastApiResult holds the error.
  state.LastApiResult =
      platform.open(state.InterfacePath, OpenMode::NonBlocking, state.OverlappedHandle);
  return true;
}

void ReadReportCaps(DeviceState& state) {
  // Resetting first means a failed read leaves length 0, not the previous board's.
  state.ReportCaps = {};
  std::uint16_t length = 0;
  state.LastApiResult = state.DeviceHandle->getFeatureReportLength(length);
  if (!state.LastApiResult.ok()) {
    state.ReportCaps.descriptorError = state.LastApiResult.describe();
    return;
  }
  state.ReportCaps.FeatureReportByteLength = length;
  if (length == 0) state.ReportCaps.descriptorError = "the board declares no feature report";
}

}  // namespace hidfw
