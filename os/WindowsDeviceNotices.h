#pragma once

// The Windows backend's notices that HID interfaces came or went, behind its
// HidPlatform::watchChanges() (each DeviceChanges it gives keeps the count of notices it has
// seen): a message-only window on a thread of its own, registered with
// RegisterDeviceNotificationW for the HID interface class, whose thread does nothing but take its
// messages (the system waits for each notice only so long: Wine drops one not taken within 2 s,
// and holds the later ones back meanwhile).
//
// A notice names the interface as the system's notice does, which may differ in the case of its
// letters from the path SetupAPI lists: the two are compared ignoring case.
//
// Part of the Windows backend (WindowsHidPlatform.cpp): only its two files see the system's API.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/Clock.h"
#include "device/HidPlatform.h"

namespace hidfw {

// The class of the notices' window, by which a test finds it.
inline constexpr wchar_t NoticeWindowClass[] = L"hidfw device notices";

// Whether two Windows interface paths name the same interface: equal but for the case of their
// letters, as the system compares names (CompareStringOrdinal).
bool sameInterfacePath(std::string_view a, std::string_view b);

// The interfaces the system said were removed. SetupAPI may go on listing one for a while (Wine
// was seen to keep one listed for more than 3 s while it handled another board): such an
// interface is left out of the listing until the system says it arrived again or a listing no
// longer holds it.
class RemovedInterfaces {
 public:
  void arrived(const std::string& path);
  void removed(const std::string& path);
  // Leaves out of `listed` the interfaces removed since, and forgets those it no longer holds.
  void leaveOut(std::vector<HidInterfaceInfo>& listed);

 private:
  std::vector<std::string> m_removed;
};

class WindowsDeviceNotices {
 public:
  // Starts the window and its thread; nullptr when the system gives no notices (no thread for
  // them, or the window or its registration failed).
  static std::shared_ptr<WindowsDeviceNotices> start();
  ~WindowsDeviceNotices();
  WindowsDeviceNotices(const WindowsDeviceNotices&) = delete;
  WindowsDeviceNotices& operator=(const WindowsDeviceNotices&) = delete;

  // How many notices have come so far; a waiter keeps the count it has seen.
  std::uint64_t count() const;
  // Waits up to `most` for the count to pass `seen`; the count then.
  std::uint64_t waitPast(std::uint64_t seen, Clock::Duration most);

  // RemovedInterfaces::leaveOut with what the notices said.
  void leaveOutRemoved(std::vector<HidInterfaceInfo>& listed);

  // The window's thread's handling of one notice.
  void noticed(bool arrival, const std::string& path);

 private:
  WindowsDeviceNotices() = default;
  void run();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_count = 0;
  RemovedInterfaces m_removed;
  bool m_started = false;
  void* m_window = nullptr;  // the HWND, once made; nullptr when it could not be
  std::thread m_thread;
};

}  // namespace hidfw
