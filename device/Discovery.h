#pragma once

#include <functional>
#include <string>

#include "device/AcceptedDevices.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"

namespace hidfw {

// An extra condition a front end may put on a candidate after it was opened (e.g. "this serial").
// It is given the candidate as opened for DeviceHandle.
using CandidateFilter = std::function<bool(HidDevice&, const HidInterfaceInfo&)>;

// Finds the first listed HID interface whose vendor and product ID are accepted, opens it twice
// (DeviceHandle blocking, OverlappedHandle non-blocking), reads its attributes and its report
// lengths. Only interfaces whose listed IDs are accepted are opened at all. A candidate that cannot
// be opened, or whose attributes cannot be read or are not accepted, is no match and the scan goes
// on. With a `port`, only interfaces listed on that port are candidates: the others are not even
// opened. Returns DeviceFound. Any handle still open when it is called is closed first.
bool FindTheHid(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                const CandidateFilter& filter = {}, const std::string& port = {});

// Asks DeviceHandle for the feature-report length and sets ReportCaps from it.
void ReadReportCaps(DeviceState& state);

}  // namespace hidfw
