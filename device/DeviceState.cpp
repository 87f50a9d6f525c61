/*
 * Releases the board's handles; closing an empty field leaves LastApiResult alone, so an earlier
 * call's outcome survives there.
 */
#include "device/DeviceState.h"

namespace hidfw {

void closeHandle(DeviceState& state, std::unique_ptr<HidDevice>& field) {
  if (!field) return;
  field.reset();
  state.LastApiResult = ApiResult::success("close " + state.InterfacePath);
}

void closeBothHandles(DeviceState& state) {
  closeHandle(state, state.DeviceHandle);
  closeHandle(state, state.OverlappedHandle);
}

}  // namespace hidfw
