#include "device/SharedPlatform.h"

namespace hidfw {

ApiResult SharedPlatform::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  const std::lock_guard lock(m_mutex);
  return m_inner.listInterfaces(out);
}

ApiResult SharedPlatform::open(const std::string& path, OpenMode mode,
                               std::unique_ptr<HidDevice>& out) {
  const std::lock_guard lock(m_mutex);
  return m_inner.open(path, mode, out);
}

std::unique_ptr<DeviceChanges> SharedPlatform::watchChanges() {
  const std::lock_guard lock(m_mutex);
  return m_inner.watchChanges();
}

}  // namespace hidfw
