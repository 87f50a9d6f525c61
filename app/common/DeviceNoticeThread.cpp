#include "app/common/DeviceNoticeThread.h"

#include <chrono>
#include <utility>

namespace hidfw {

DeviceNoticeThread::DeviceNoticeThread(std::unique_ptr<DeviceChanges> changes,
                                       std::function<void()> noticed)
    : m_changes(std::move(changes)), m_noticed(std::move(noticed)) {
  m_thread = std::thread([this] {
    while (!m_stop.load())
      if (m_changes->waitFor(std::chrono::milliseconds(100)) && !m_stop.load()) m_noticed();
  });
}

DeviceNoticeThread::~DeviceNoticeThread() {
  m_stop.store(true);
  m_thread.join();
}

}  // namespace hidfw
