// The Windows backend's own logic, under Wine: what each Windows error means to the core, and the
// calls on the system that need no board (the board itself is tested in the QEMU guest).

#include <windows.h>
#include <dbt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/SimulationFolder.h"
#include "os/WindowsDeviceNotices.h"
#include "os/WindowsHidPlatform.h"
#include "os/WindowsText.h"
#include "sim/SampleImages.h"

namespace hidfw {
namespace {

struct ErrorCase {
  DWORD error;
  ApiError opening;  // met while opening an interface
  ApiError inUse;    // met by a call on an open interface
};

TEST(WindowsBackend, WindowsErrorsHaveTheKindsTheCoreActsOn) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, ApiError::NotFound, ApiError::Disconnected},
      {ERROR_PATH_NOT_FOUND, ApiError::NotFound, ApiError::Disconnected},
      {433 /* ERROR_NO_SUCH_DEVICE */, ApiError::NotFound, ApiError::Disconnected},
      {ERROR_DEVICE_NOT_CONNECTED, ApiError::NotFound, ApiError::Disconnected},
      {ERROR_DEVICE_REMOVED, ApiError::NotFound, ApiError::Disconnected},
      {ERROR_ACCESS_DENIED, ApiError::PermissionDenied, ApiError::PermissionDenied},
      {ERROR_SHARING_VIOLATION, ApiError::PermissionDenied, ApiError::PermissionDenied},
      {ERROR_GEN_FAILURE, ApiError::Refused, ApiError::Refused},
      {ERROR_INVALID_PARAMETER, ApiError::InvalidArgument, ApiError::InvalidArgument},
      {ERROR_INVALID_FUNCTION, ApiError::InvalidArgument, ApiError::InvalidArgument},
      {ERROR_NOT_SUPPORTED, ApiError::Unsupported, ApiError::Unsupported},
      {ERROR_SUCCESS, ApiError::Io, ApiError::Io},
      {ERROR_IO_DEVICE, ApiError::Io, ApiError::Io},
      {ERROR_NOT_ENOUGH_MEMORY, ApiError::Io, ApiError::Io},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("Windows error " + std::to_string(c.error));
    EXPECT_EQ(windowsErrorKind(c.error, false), c.opening);
    EXPECT_EQ(windowsErrorKind(c.error, true), c.inUse);
  }
}

// A board's port and instance come from the USB device above its interfaces: one of its
// functions (a composite board's interfaces each sit below one) or a node of another bus (Wine's
// HID bus, Bluetooth) is passed over on the way up.
TEST(WindowsBackend, OnlyAUsbDeviceItselfGivesABoardItsPort) {
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"USB\\VID_1209&PID_0001\\6&1A2B3C4D&0&2", true},
      {L"usb\\vid_1209&pid_0001\\USB-0001", true},
      {L"USB\\VID_1209&PID_0001&MI_00\\7&2B3C4D5E&0&0000", false},
      {L"USB\\VID_1209&PID_0001&mi_01\\7&2B3C4D5E&0&0001", false},
      {L"USB\\VID_1209&PID_0001\\SERIAL&MI_00", true},  // a serial number may hold anything
      {L"HID\\VID_1209&PID_0001\\8&3C4D5E6F&0&0000", false},
      {L"WINEBUS\\VID_1209&PID_0001\\0&0", false},
      {L"USBSTOR\\DISK&VEN_X\\1", false},
      {L"USB", false},
      {L"", false},
  };
  for (const auto& [id, usbDevice] : cases) {
    SCOPED_TRACE(utf8FromWide(id));
    EXPECT_EQ(isUsbDeviceName(id), usbDevice);
  }
}

TEST(WindowsBackend, ListsWithoutABoardAndAMissingPathIsNotFound) {
  const auto platform = makeWindowsHidPlatform();
  std::vector<HidInterfaceInfo> listed;
  const ApiResult listing = platform->listInterfaces(listed);
  EXPECT_TRUE(listing.ok()) << listing.describe();
  for (const HidInterfaceInfo& i : listed) EXPECT_FALSE(i.path.empty());

  for (const OpenMode mode : {OpenMode::Blocking, OpenMode::NonBlocking}) {
    std::unique_ptr<HidDevice> device;
    const ApiResult opened =
        platform->open("\\\\?\\hid#vid_1209&pid_0001#no-such-board#{4d1e55b2-f16f-11cf-88cb-"
                       "001111000030}",
                       mode, device);
    EXPECT_EQ(opened.error, ApiError::NotFound) << opened.describe();
    EXPECT_NE(opened.systemError, 0);
    EXPECT_FALSE(opened.message.empty());
    EXPECT_EQ(device, nullptr);
  }
}

// A board's interface as SetupAPI lists it under Wine, and as Wine's notices name it.
constexpr char ListedPath[] =
    "\\\\?\\HID#VID_1209&PID_0001#8&2D5F1A0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
constexpr char NoticedPath[] =
    "\\\\?\\hid#vid_1209&pid_0001#8&2d5f1a0&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
// The same board back from its loader, under a path of its own.
constexpr char ReturnedPath[] =
    "\\\\?\\HID#VID_1209&PID_0008#8&3A61C2E&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(WindowsBackend, InterfacePathsAreComparedIgnoringCase) {
  EXPECT_TRUE(sameInterfacePath(ListedPath, NoticedPath));
  EXPECT_TRUE(sameInterfacePath(ListedPath, ListedPath));
  EXPECT_FALSE(sameInterfacePath(ListedPath, ReturnedPath));
  EXPECT_FALSE(sameInterfacePath(ListedPath, std::string(ListedPath) + "0"));
  EXPECT_FALSE(sameInterfacePath(ListedPath, ""));
  EXPECT_TRUE(sameInterfacePath("\\\\?\\HID#S\u00C9RIE", "\\\\?\\hid#s\u00E9rie"))
      << "a letter beyond ASCII too, as the system compares names";
}

HidInterfaceInfo listedAt(const std::string& path) {
  HidInterfaceInfo info;
  info.path = path;
  return info;
}

std::vector<std::string> pathsOf(const std::vector<HidInterfaceInfo>& listed) {
  std::vector<std::string> paths;
  for (const HidInterfaceInfo& i : listed) paths.push_back(i.path);
  return paths;
}

// What SetupAPI lists at each look while a board restarts into its loader and Wine is slow to
// drop the old interface: its removal said, the old interface still listed past the settle
// time, the board back under a new path.
TEST(WindowsBackend, AnInterfaceSaidRemovedIsNotListedUntilItArrivesAgain) {
  RemovedInterfaces removed;
  const HidInterfaceInfo old = listedAt(ListedPath);
  const HidInterfaceInfo back = listedAt(ReturnedPath);
  const HidInterfaceInfo other = listedAt("\\\\?\\HID#VID_046D&PID_C52B#7&1&0&0000#{x}");

  std::vector<HidInterfaceInfo> listed{old, other};
  removed.leaveOut(listed);
  EXPECT_EQ(pathsOf(listed), pathsOf({old, other})) << "nothing said yet";

  removed.removed(NoticedPath);
  for (int look = 0; look < 2; ++look) {
    listed = {old, other};
    removed.leaveOut(listed);
    EXPECT_EQ(pathsOf(listed), pathsOf({other})) << "the stale interface, look " << look;
  }
  listed = {old, other, back};
  removed.leaveOut(listed);
  EXPECT_EQ(pathsOf(listed), pathsOf({other, back}));

  // Once a listing no longer holds it, the removal is spent: the same path listed later (a
  // board that came back under its old path unnoticed) is listed.
  listed = {other, back};
  removed.leaveOut(listed);
  listed = {old, other, back};
  removed.leaveOut(listed);
  EXPECT_EQ(pathsOf(listed), pathsOf({old, other, back}));

  // An arrival said after the removal lists it again at once.
  removed.removed(ListedPath);
  removed.arrived(NoticedPath);
  listed = {old};
  removed.leaveOut(listed);
  EXPECT_EQ(pathsOf(listed), pathsOf({old}));
}

// One notice as the system sends it to the window: the record with the name at its end.
void sendNotice(HWND window, WPARAM event, const std::string& path) {
  const std::wstring name = wideFromUtf8(path);
  std::vector<std::byte> storage(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                 (name.size() + 1) * sizeof(wchar_t));
  auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
  notice->dbcc_size = static_cast<DWORD>(storage.size());
  notice->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::copy(name.begin(), name.end(), notice->dbcc_name);
  notice->dbcc_name[name.size()] = L'\0';
  SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(notice));
}

// The window runs on its own thread; a notice sent to it (SendMessageW returns once the window
// has taken it) wakes a waiter at once and is what the listing goes by.
TEST(WindowsBackend, TheNoticesWindowWakesTheWaiterAndKeepsWhatWasRemoved) {
  const auto notices = WindowsDeviceNotices::start();
  ASSERT_NE(notices, nullptr) << "the window or its registration failed: " << GetLastError();
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, NoticeWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

  const std::uint64_t before = notices->count();
  EXPECT_EQ(notices->waitPast(before, std::chrono::microseconds(0)), before) << "nothing came";
  sendNotice(window, DBT_DEVICEREMOVECOMPLETE, NoticedPath);
  const std::uint64_t seen = notices->waitPast(before, std::chrono::hours(1));
  EXPECT_NE(seen, before);
  std::vector<HidInterfaceInfo> listed{listedAt(ListedPath)};
  notices->leaveOutRemoved(listed);
  EXPECT_TRUE(listed.empty()) << "the listing's path in its own case";

  // What is not an interface's arrival or removal wakes nobody.
  DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));
  SendMessageW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_EQ(notices->count(), seen);

  sendNotice(window, DBT_DEVICEARRIVAL, ListedPath);
  EXPECT_NE(notices->waitPast(seen, std::chrono::hours(1)), seen);
  listed = {listedAt(ListedPath)};
  notices->leaveOutRemoved(listed);
  EXPECT_EQ(listed.size(), 1u);
}

// The platform's source of notices, one per waiter: each wakes at a notice that came since it last
// looked, however long before.
TEST(WindowsBackend, EachWaiterTakesEveryNoticeOnce) {
  const auto platform = makeWindowsHidPlatform();
  const auto first = platform->watchChanges();
  ASSERT_NE(first, nullptr) << "the window or its registration failed";
  const auto second = platform->watchChanges();
  ASSERT_NE(second, nullptr);
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, NoticeWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, window, NoticeWindowClass, nullptr), nullptr)
      << "one window for the platform";

  EXPECT_FALSE(first->waitFor(std::chrono::microseconds(0)));
  sendNotice(window, DBT_DEVICEARRIVAL, ReturnedPath);
  EXPECT_TRUE(first->waitFor(std::chrono::hours(1)));
  EXPECT_FALSE(first->waitFor(std::chrono::microseconds(0))) << "taken";
  EXPECT_TRUE(second->waitFor(std::chrono::microseconds(0))) << "the other waiter's own";

  const auto later = platform->watchChanges();
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(later->waitFor(std::chrono::microseconds(0))) << "from its start on";
}

// The ID of a process of our own that has just ended (this program, asked only for its list of
// tests); `held` keeps a handle on it open, as a parent that has not yet looked would.
DWORD endedProcessId(HANDLE* held = nullptr) {
  wchar_t self[MAX_PATH] = {};
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 0;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_list_tests";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &child))
    return 0;
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  if (held)
    *held = child.hProcess;
  else
    CloseHandle(child.hProcess);
  return child.dwProcessId;
}

// The simulation's folder: this user's temporary folder, named after the process, and the
// folders of processes that are gone are found.
TEST(WindowsSimulationFolder, IsMadeAndTellsLiveProcessesFromGoneOnes) {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  const std::filesystem::path made = sim::makeUniqueFolder(temporary, "hidfw-folder-test-");
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(sim::ownFolder(made));
  const std::filesystem::path second = sim::makeUniqueFolder(temporary, "hidfw-folder-test-");
  EXPECT_NE(second, made);
  EXPECT_FALSE(sim::ownFolder(temporary / "hidfw-folder-test-none"));
  std::filesystem::remove(made);
  std::filesystem::remove(second);

  EXPECT_FALSE(sim::processGone(sim::currentProcessId()));
  EXPECT_FALSE(sim::processGone(0));
  HANDLE held = nullptr;
  const DWORD ended = endedProcessId(&held);
  ASSERT_NE(ended, 0u);
  EXPECT_TRUE(sim::processGone(ended)) << "ended, its handle still held";
  CloseHandle(held);
  EXPECT_TRUE(sim::processGone(ended));
}

TEST(WindowsSimulationFolder, FoldersOfEndedProcessesAreRemovedByTheNextSimulation) {
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  const DWORD ended = endedProcessId();
  ASSERT_NE(ended, 0u);
  const std::filesystem::path stale =
      temporary / ("hidfw-simulation-" + std::to_string(ended) + "-a1B2c3");
  const std::filesystem::path live =
      temporary / ("hidfw-simulation-" + std::to_string(GetCurrentProcessId()) + "-d4E5f6");
  for (const auto& folder : {stale, live}) {
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "VELTRO.bin") << std::string(40, 'x');
  }
  {
    const sim::SimulationImages images(1);
    ASSERT_TRUE(images.ok()) << images.error();
  }
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live / "VELTRO.bin")) << "a folder of a live process stays";
  std::filesystem::remove_all(live);
}

TEST(WindowsSimulationFolder, ImagesAreWrittenAndRemovedAtOnce) {
  const sim::SimulationImages images(3);
  ASSERT_TRUE(images.ok()) << images.error();
  const std::string name = images.folder().filename().string();
  EXPECT_EQ(name.rfind("hidfw-simulation-" + std::to_string(GetCurrentProcessId()) + "-", 0), 0u)
      << name;
  EXPECT_EQ(std::filesystem::file_size(images.folder() / "VELTRO.bin"), 120u);
  images.removeNow();
  EXPECT_FALSE(std::filesystem::exists(images.folder()));
}

}  // namespace
}  // namespace hidfw
