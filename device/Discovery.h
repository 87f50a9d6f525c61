#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/DeviceState.h"
#include "device/HidPlatform.h"

namespace hidfw {

// An extra condition a front end may put on a candidate after it was opened (e.g. "this serial").
// It is given the candidate as opened for its report device.
using CandidateFilter = std::function<bool(HidDevice&, const HidInterfaceInfo&)>;

// The interface a board was told to restart from, as it was listed. While the system still lists
// it, the board has not left yet: whatever a scan could take then (that interface, or another
// interface of the same board) is the board as it was, not the board back.
struct LeavingInterface {
  std::string path;
  std::string instance;  // empty when the system names none: then the path stands for it
  // Set by each scan: whether its listing still held the interface; nullopt when the listing
  // failed and so says nothing.
  std::optional<bool> listed;

  // Whether the interface listed at `otherPath` as `otherInstance` is this one: the same instance
  // where both have one, else the same path.
  bool is(const std::string& otherPath, const std::string& otherInstance) const;
};

// What one scan found: the first listed HID interface whose vendor and product ID are accepted,
// opened twice (the report device blocking, the string device non-blocking), with its attributes
// and its report lengths. Only interfaces whose listed IDs are accepted are opened at all. A
// candidate that cannot be opened, or whose attributes cannot be read or are not accepted, is no
// match and the scan goes on. With a `port`, only interfaces listed on that port are candidates:
// the others are not even opened. With `leaving`, a listing that still holds that interface takes
// nothing and opens nothing.
struct Scan {
  ApiResult listing;    // the system's listing; when it failed, the scan looked at nothing
  BoardConnection board;  // holds nothing when no board was found
  std::vector<UnopenedCandidate> unopened;
};

Scan scanForBoard(HidPlatform& platform, const AcceptedDevices& accepted,
                  const CandidateFilter& filter = {}, const std::string& port = {},
                  LeavingInterface* leaving = nullptr);

// Lets go of the board `state` holds (closing it), scans, and keeps what the scan found in `state`.
// Returns deviceFound.
bool FindTheHid(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
                const CandidateFilter& filter = {}, const std::string& port = {},
                LeavingInterface* leaving = nullptr);

}  // namespace hidfw
