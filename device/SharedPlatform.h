#pragma once

// A HidPlatform that several threads list and open through at once (one job per board): the
// listing and the opening are one owner's, behind one lock, while the devices it hands out are
// the inner platform's own, each used by one thread, in parallel with the others.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/HidPlatform.h"

namespace hidfw {

class SharedPlatform final : public HidPlatform {
 public:
  explicit SharedPlatform(HidPlatform& inner) : m_inner(inner) {}

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override;
  std::unique_ptr<DeviceChanges> watchChanges() override;

 private:
  HidPlatform& m_inner;
  std::mutex m_mutex;
};

}  // namespace hidfw
