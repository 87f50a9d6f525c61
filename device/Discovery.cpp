#include "device/Discovery.h"

#include <vector>

#include "device/ReportDescriptor.h"

namespace hidfw {

bool FindTheHid(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                const CandidateFilter& filter) {
  closeBothHandles(platform, state);
  state.DeviceFound = false;
  state.unopenedCandidates.clear();

  std::vector<HidInterfaceInfo> interfaces;
  state.LastApiResult = platform.listInterfaces(interfaces);
  if (!state.LastApiResult.ok()) return false;

  for (const HidInterfaceInfo& info : interfaces) {
    if (!accepted.matches(info.vendorId, info.productId)) continue;
    state.InterfacePath = info.path;

    PlatformHandle handle = InvalidHandle;
    state.LastApiResult = platform.open(info.path, OpenMode::Blocking, handle);
    if (!state.LastApiResult.ok()) {
      state.unopenedCandidates.push_back({info, state.LastApiResult});
      continue;
    }
    state.DeviceHandle = handle;

    HidAttributes attributes;
    state.LastApiResult = platform.getAttributes(state.DeviceHandle, attributes);
    const bool match = state.LastApiResult.ok() &&
                       accepted.matches(attributes.VendorID, attributes.ProductID) &&
                       (!filter || filter(platform, state.DeviceHandle, info));
    if (match) {
      state.DeviceAttributes = attributes;
      state.DeviceFound = true;
      break;
    }
    if (!state.LastApiResult.ok()) state.unopenedCandidates.push_back({info, state.LastApiResult});
    closeHandle(platform, state, state.DeviceHandle);
  }
  if (!state.DeviceFound) return false;

  ReadReportCaps(platform, state);

  PlatformHandle second = InvalidHandle;
  state.LastApiResult = platform.open(state.InterfacePath, OpenMode::NonBlocking, second);
  if (state.LastApiResult.ok()) state.OverlappedHandle = second;
  return true;
}

void ReadReportCaps(HidPlatform& platform, DeviceState& state) {
  state.ReportCaps = {};
  std::vector<std::uint8_t> descriptor;
  state.LastApiResult = platform.getReportDescriptor(state.DeviceHandle, descriptor);
  if (!state.LastApiResult.ok()) {
    state.ReportCaps.descriptorError = state.LastApiResult.describe();
    return;
  }
  const DescriptorParse parse = parseReportDescriptor(descriptor);
  if (!parse.lengths) {
    state.ReportCaps.descriptorError = "report descriptor not understood: " + parse.error;
    return;
  }
  state.ReportCaps.FeatureReportByteLength = parse.lengths->FeatureReportByteLength;
  if (state.ReportCaps.FeatureReportByteLength == 0)
    state.ReportCaps.descriptorError = "the board's report descriptor declares no feature report";
}

}  // namespace hidfw
