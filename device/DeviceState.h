#pragma once

#include <string>
#include <vector>

#include "device/BoardConnection.h"
#include "device/HidPlatform.h"

namespace hidfw {

// An accepted interface that a scan could not open, or whose attributes it could not read, with
// the reason, so that a front end can say why nothing was found (usually permissions).
struct UnopenedCandidate {
  HidInterfaceInfo info;
  ApiResult reason;
};

// The one record of what is known about the board. It lives as long as the front end that owns it.
// Letting go of `board` (assigning an empty connection) closes its devices, the report device
// first.
struct DeviceState {
  BoardConnection board;  // holds nothing when no board was found, or once it was closed
  bool deviceFound = false;  // the last scan found and opened an accepted board; closing keeps it
  // The interface of the board last found, kept once it is let go: during an upgrade's wait, the
  // one it left from; after the transfer, the one the image went to.
  std::string interfacePath;
  std::vector<UnopenedCandidate> unopenedCandidates;  // of the last scan

  bool isOpen() const { return board.isOpen(); }
};

}  // namespace hidfw
