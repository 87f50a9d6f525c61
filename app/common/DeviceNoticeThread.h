#pragma once

// The system's notices that HID interfaces came or went (device/DeviceChanges.h), taken on a thread
// of their own for a window, whose own thread must never block: `noticed` runs on that thread at
// each notice, and passes it on to the window's thread (a queued call, a posted message). Stopping
// waits for the thread, which sees the stop within one slice of its wait.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "device/DeviceChanges.h"

namespace hidfw {

class DeviceNoticeThread {
 public:
  DeviceNoticeThread(std::unique_ptr<DeviceChanges> changes, std::function<void()> noticed);
  ~DeviceNoticeThread();
  DeviceNoticeThread(const DeviceNoticeThread&) = delete;
  DeviceNoticeThread& operator=(const DeviceNoticeThread&) = delete;

 private:
  std::unique_ptr<DeviceChanges> m_changes;
  std::function<void()> m_noticed;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

}  // namespace hidfw
