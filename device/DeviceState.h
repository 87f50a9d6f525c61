#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/HidPlatform.h"

namespace hidfw {

// What discovery learned of the board's reports. FeatureReportByteLength is the length of every
// feature report we send, report-ID byte included; 0 when it is unknown, and then
// descriptorError says why.
struct HidCaps {
  std::uint16_t FeatureReportByteLength = 0;
  std::string descriptorError;
};

// The one record of what is known about the board. It lives as long as the front end that owns it.
struct DeviceState {
  HidCaps ReportCaps;
  HidAttributes DeviceAttributes;
  std::string InterfacePath;

  PlatformHandle DeviceHandle = InvalidHandle;      // attributes, capabilities, feature reports
  PlatformHandle OverlappedHandle = InvalidHandle;  // identity strings (non-blocking)

  bool DeviceFound = false;  // the last scan found and opened an accepted board
  ApiResult LastApiResult;   // the most recent platform call's outcome

  // Accepted IDs that could not be opened in the last scan, with the reason, so that a front end
  // can say why nothing was found (usually permissions).
  struct Unopened {
    HidInterfaceInfo info;
    ApiResult reason;
  };
  std::vector<Unopened> unopenedCandidates;

  bool isOpen() const { return DeviceHandle != InvalidHandle; }
};

// Closes one handle field: if it is open, close it, keep the result in LastApiResult and mark the
// field not open; if it is not open, do nothing.
void closeHandle(HidPlatform& platform, DeviceState& state, PlatformHandle& field);

// Closes DeviceHandle, then OverlappedHandle.
void closeBothHandles(HidPlatform& platform, DeviceState& state);

}  // namespace hidfw
