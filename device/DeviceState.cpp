#include "device/DeviceState.h"

namespace hidfw {

void closeHandle(HidPlatform& platform, DeviceState& state, PlatformHandle& field) {
  if (field == InvalidHandle) return;
  state.LastApiResult = platform.close(field);
  field = InvalidHandle;
}

void closeBothHandles(HidPlatform& platform, DeviceState& state) {
  closeHandle(platform, state, state.DeviceHandle);
  closeHandle(platform, state, state.OverlappedHandle);
}

}  // namespace hidfw
