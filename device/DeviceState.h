#pragma once

#include <cstdint>
#include <memory>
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
  std::string InterfaceInstance;  // HidInterfaceInfo::instance of that interface, may be empty

  std::unique_ptr<HidDevice> DeviceHandle;      // attributes, capabilities, feature reports
  std::unique_ptr<HidDevice> OverlappedHandle;  // identity strings (non-blocking)

  bool DeviceFound = false;  // the last scan found and opened an accepted board
  ApiResult LastApiResult;   // the most recent platform call's outcome

  // Accepted IDs that could not be opened in the last scan, with the reason, so that a front end
  // can say why nothing was found (usually permissions).
  struct Unopened {
    HidInterfaceInfo info;
    ApiResult reason;
  };
  std::vector<Unopened> unopenedCandidates;

  bool isOpen() const { return DeviceHandle != nullptr; }
};

// Closes one handle field: if it is open, close the device, keep the close in LastApiResult and
// leave the field empty; if it is not open, do nothing.
void closeHandle(DeviceState& state, std::unique_ptr<HidDevice>& field);

// Closes DeviceHandle, then OverlappedHandle.
void closeBothHandles(DeviceState& state);

}  // namespace hidfw
