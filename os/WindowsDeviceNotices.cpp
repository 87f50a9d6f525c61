/*
 * Turns the system's device-change messages into a running count and a list of removed interface
 * paths, both kept under one mutex. A window procedure on the window's own thread decodes each
 * message and passes it to noticed(), which updates the two and wakes the threads blocked in
 * waitPast(). Listings are then filtered through leaveOutRemoved(). start() returns only after the
 * thread has reported whether its window and registration succeeded, and the destructor closes the
 * window and joins the thread.
 */
#include "os/WindowsDeviceNotices.h"

#include <windows.h>
#include <dbt.h>
// GUID_DEVINTERFACE_HID is defined here, not only declared.
#include <initguid.h>
#include <hidclass.h>

#include <algorithm>
#include <system_error>

#include "os/WindowsText.h"

namespace hidfw {

// CompareStringOrdinal takes its lengths as int, so a longer path counts as different rather than
// having its length cut by the cast.
bool sameInterfacePath(std::string_view a, std::string_view b) {
  const std::wstring wideA = wideFromUtf8(std::string(a));
  const std::wstring wideB = wideFromUtf8(std::string(b));
  if (wideA.size() > static_cast<std::size_t>(INT_MAX) ||
      wideB.size() > static_cast<std::size_t>(INT_MAX))
    return false;
  return CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()), wideB.data(),
                              static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
}

void RemovedInterfaces::arrived(const std::string& path) {
  std::erase_if(m_removed, [&](const std::string& r) { return sameInterfacePath(r, path); });
}

void RemovedInterfaces::removed(const std::string& path) {
  // Dropping an equal path first keeps one entry per interface, in the spelling of the latest
  // notice.
  arrived(path);  // held once
  m_removed.push_back(path);
}

// With A and B held and a listing of a and C, B is forgotten, then a is taken out, which leaves C
// listed and A still held. An empty listing clears everything held.
void RemovedInterfaces::leaveOut(std::vector<HidInterfaceInfo>& listed) {
  std::erase_if(m_removed, [&](const std::string& r) {
    return std::none_of(listed.begin(), listed.end(),
                        [&](const HidInterfaceInfo& i) { return sameInterfacePath(i.path, r); });
  });
  std::erase_if(listed, [&](const HidInterfaceInfo& i) {
    return std::any_of(m_removed.begin(), m_removed.end(),
                       [&](const std::string& r) { return sameInterfacePath(i.path, r); });
  });
}

namespace {

// Handles an interface's arrival or removal; every other message goes to the system's handling.
LRESULT CALLBACK noticeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // CreateWindowExW hands over the pointer given as its last argument here. The message must still
  // reach DefWindowProcW below, whose result lets the creation go on.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* notices =
      reinterpret_cast<WindowsDeviceNotices*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_DEVICECHANGE && notices != nullptr &&
      (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    // The size test comes before the name is read, and keeps the subtraction below from wrapping.
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
      const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
      // The name fills the record to its end; it need not be terminated within it.
      const std::size_t room =
          (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) /
          sizeof(wchar_t);
      // With the name at byte 28, a record of 228 bytes has room for 100 characters.
      const std::wstring name(broadcast->dbcc_name, wcsnlen(broadcast->dbcc_name, room));
      notices->noticed(wParam == DBT_DEVICEARRIVAL, utf8FromWide(name));
    }
    return TRUE;
  }
  // Only the thread that made a window may destroy it, so the destructor posts this message
  // instead. Destroying the window leads to WM_DESTROY, whose quit message ends the loop in run().
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool registerWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = noticeWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = NoticeWindowClass;
  // The class stays registered for the process, so a later instance finds it there already.
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::shared_ptr<WindowsDeviceNotices> WindowsDeviceNotices::start() {
  std::shared_ptr<WindowsDeviceNotices> notices(new WindowsDeviceNotices);
  try {
    // The thread gets a raw pointer: a shared one would keep the object alive, and its destructor,
    // which ends the thread, would not run.
    notices->m_thread = std::thread([raw = notices.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;  // no thread to be had: no notices, and the waits look at their own cadence
  }
  std::unique_lock lock(notices->m_mutex);
  notices->m_changed.wait(lock, [&] { return notices->m_started; });
  if (notices->m_window == nullptr) return nullptr;  // the thread has ended; joined on the way
  return notices;
}

// Must not run on the window's thread, which cannot join itself. Without a window, run() returns
// by itself and the join needs no message.
WindowsDeviceNotices::~WindowsDeviceNotices() {
  if (m_window != nullptr) PostMessageW(static_cast<HWND>(m_window), WM_CLOSE, 0, 0);
  if (m_thread.joinable()) m_thread.join();
}

// The window's thread: the window is made, registered and served here, and nothing else is done
// here, so that every notice is taken at once.
void WindowsDeviceNotices::run() {
  HWND window = nullptr;
  HDEVNOTIFY registration = nullptr;
  if (registerWindowClass()) {
    window = CreateWindowExW(0, NoticeWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), this);
  }
  if (window != nullptr) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_HID;
    registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (registration == nullptr) {
      // A window without a registration would get no notices, so start() is told of this failure
      // as of a missing window.
      DestroyWindow(window);
      window = nullptr;
    }
  }
  {
    const std::lock_guard lock(m_mutex);
    m_window = window;
    m_started = true;
  }
  m_changed.notify_all();
  if (window == nullptr) return;

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  UnregisterDeviceNotification(registration);
}

void WindowsDeviceNotices::noticed(bool arrival, const std::string& path) {
  {
    // List and count change under one lock, so a waiter that sees the new count finds the removal
    // already applied to its next listing.
    const std::lock_guard lock(m_mutex);
    if (arrival)
      m_removed.arrived(path);
    else
      m_removed.removed(path);
    ++m_count;
  }
  m_changed.notify_all();
}

std::uint64_t WindowsDeviceNotices::count() const {
  const std::lock_guard lock(m_mutex);
  return m_count;
}

// Returns at once if notices came before the call: with seen 3 and a count of 5, the result is 5.
// After a timeout without notices it equals `seen`.
std::uint64_t WindowsDeviceNotices::waitPast(std::uint64_t seen, Clock::Duration most) {
  std::unique_lock lock(m_mutex);
  m_changed.wait_for(lock, most, [&] { return m_count != seen; });
  return m_count;
}

void WindowsDeviceNotices::leaveOutRemoved(std::vector<HidInterfaceInfo>& listed) {
  const std::lock_guard lock(m_mutex);
  m_removed.leaveOut(listed);
}

}  // namespace hidfw
