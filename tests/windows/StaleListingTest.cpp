// An upgrade's wait against the listing Wine was seen to give while two boards restarted at once:
// the old interface listed for seconds after the board left (past the settle time), opened, but
// gone at its first report, and the board back under a new path. The listing goes through the
// backend's RemovedInterfaces, fed as the notices' window feeds it: each arrival and removal named
// as the system's notice names it (all lower case), the listing in its own case.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "../core/TestSupport.h"
#include "os/WindowsDeviceNotices.h"
#include "os/WindowsHidPlatform.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// An interface Wine still lists after its board left: its IDs answer from what the system kept,
// its reports and strings fail as on a gone device.
class GoneDevice final : public HidDevice {
 public:
  explicit GoneDevice(HidAttributes attributes) : m_attributes(attributes) {}
  ApiResult getAttributes(HidAttributes& out) override {
    out = m_attributes;
    return ApiResult::success("read the attributes");
  }
  ApiResult getFeatureReportLength(std::uint16_t& out) override {
    out = 65;
    return ApiResult::success("read the feature-report length");
  }
  ApiResult sendFeatureReport(std::span<const std::uint8_t>) override { return gone("send"); }
  ApiResult getString(DeviceString, std::u16string& out) override {
    out.clear();
    return gone("read a string");
  }

 private:
  static ApiResult gone(const std::string& operation) {
    return ApiResult::failure(operation, windowsErrorKind(ERROR_DEVICE_NOT_CONNECTED, true),
                              "the device is not connected", ERROR_DEVICE_NOT_CONNECTED);
  }
  HidAttributes m_attributes;
};

// The simulated bus under Windows paths ("\\?\HID#VID_1209&PID_0001#..."), listed as SetupAPI
// lists it under Wine: nothing that was listed once leaves the listing. With `noticed`, the
// system's notices come as the bus's boards leave and return, and the listing goes through what
// they said.
class WineListing final : public HidPlatform {
 public:
  WineListing(sim::SimulatedPlatform& bus, bool noticed) : m_bus(bus), m_noticed(noticed) {}

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override {
    std::vector<HidInterfaceInfo> present;
    const ApiResult listed = listBus(present);
    if (!listed.ok()) return listed;
    for (const HidInterfaceInfo& i : present)
      if (std::none_of(m_seen.begin(), m_seen.end(),
                       [&](const HidInterfaceInfo& s) { return s.path == i.path; }))
        m_seen.push_back(i);
    out = m_seen;
    if (m_noticed) m_removed.leaveOut(out);
    return listed;
  }

  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override {
    const auto it = m_simPaths.find(path);
    if (it == m_simPaths.end())
      return ApiResult::failure("open " + path, ApiError::NotFound, "no such interface");
    const ApiResult opened = m_bus.open(it->second, mode, out);
    if (opened.error != ApiError::NotFound) return opened;
    const auto stale = std::find_if(m_seen.begin(), m_seen.end(),
                                    [&](const HidInterfaceInfo& s) { return s.path == path; });
    ++m_staleOpens;
    out = std::make_unique<GoneDevice>(
        HidAttributes{stale->vendorId, stale->productId, stale->versionNumber});
    return ApiResult::success("open " + path);
  }

  // The bus's own notices, each turned into what the notices' window would have been told.
  std::unique_ptr<DeviceChanges> watchChanges() override {
    if (!m_noticed) return nullptr;
    std::vector<HidInterfaceInfo> present;
    listBus(present);
    m_present.clear();
    for (const HidInterfaceInfo& i : present) m_present.insert(i.path);
    return std::make_unique<Notices>(*this, m_bus.watchChanges());
  }

  int staleOpens() const { return m_staleOpens; }

 private:
  class Notices final : public DeviceChanges {
   public:
    Notices(WineListing& listing, std::unique_ptr<DeviceChanges> bus)
        : m_listing(listing), m_bus(std::move(bus)) {}
    bool waitFor(Clock::Duration most) override {
      if (!m_bus->waitFor(most)) return false;
      m_listing.said();
      return true;
    }

   private:
    WineListing& m_listing;
    std::unique_ptr<DeviceChanges> m_bus;
  };

  // What the system's notices say of the change the bus just made.
  void said() {
    std::vector<HidInterfaceInfo> present;
    listBus(present);
    std::set<std::string> now;
    for (const HidInterfaceInfo& i : present) now.insert(i.path);
    for (const std::string& path : m_present)
      if (!now.count(path)) m_removed.removed(lowerCase(path));
    for (const std::string& path : now)
      if (!m_present.count(path)) m_removed.arrived(lowerCase(path));
    m_present = std::move(now);
  }

  ApiResult listBus(std::vector<HidInterfaceInfo>& out) {
    const ApiResult listed = m_bus.listInterfaces(out);
    for (HidInterfaceInfo& i : out) {
      i.path = windowsPath(i);
      i.port.clear();  // Wine names neither
      i.instance.clear();
    }
    return listed;
  }

  std::string windowsPath(const HidInterfaceInfo& i) {
    char path[160];
    std::snprintf(path, sizeof path,
                  "\\\\?\\HID#VID_%04X&PID_%04X#8&%zX&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}",
                  i.vendorId, i.productId, std::hash<std::string>{}(i.path) & 0xFFFFFFF);
    m_simPaths.emplace(path, i.path);
    return path;
  }

  sim::SimulatedPlatform& m_bus;
  const bool m_noticed;
  RemovedInterfaces m_removed;
  std::set<std::string> m_present;  // on the bus at the last notice
  std::vector<HidInterfaceInfo> m_seen;
  std::map<std::string, std::string> m_simPaths;
  int m_staleOpens = 0;
};

// The board leaves 20 ms after its loader command and is back under a new path, before or after
// the 3 s settle time; the old interface stays listed for the whole wait. With the system's
// notices the old interface is gone from the listing at the notice of its removal and is never
// opened; without them it is taken after the settle time, fails its first report as gone, and the
// wait goes back to looking. Either way the board back takes the whole image once, on its new
// path, and is not said to have stayed without restarting.
TEST(StaleListing, TheOldInterfaceStillListedIsNeverTheBoardBack) {
  struct Case {
    const char* name;
    bool noticed;
    Clock::Duration returnDelay;
    bool staleOpened;
  };
  const Case cases[] = {
      {"notices, back before the settle time", true, 1500ms, false},
      {"notices, back after the settle time", true, 4500ms, false},
      {"no notices, back before the settle time", false, 1500ms, true},
      {"no notices, back after the settle time", false, 4500ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.leaveDelay = 20ms;
    config.returnDelay = c.returnDelay;
    config.loaderProductId = 0x0008;
    config.instanceUnknown = true;
    f.platform.addBoard(config);
    const auto image = test::bytesOfSize(40 * ImageRecordSize, 2);  // the loader's product's
    f.images.write(PrimaryImageName, test::bytesOfSize(40 * ImageRecordSize, 1));
    f.images.write(AlternateImageName, image);

    WineListing listing(f.platform, c.noticed);
    ASSERT_TRUE(FindTheHid(listing, f.state, f.accepted));
    const std::string before = f.state.interfacePath;
    ASSERT_EQ(before.rfind("\\\\?\\HID#VID_1209&PID_0001#", 0), 0u) << before;

    const std::unique_ptr<DeviceChanges> changes = listing.watchChanges();
    const JobRequest request{listing, f.state, f.accepted, f.choice(), f.clock, {}, &f.listener};
    const std::unique_ptr<UpdateJob> job = makeJob(UpdateFlow::Upgrade, request);
    const UpdateResult r = runJob(*job, f.clock, {}, changes.get());

    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(listing.staleOpens() > 0, c.staleOpened);
    EXPECT_FALSE(r.foundAgainWithoutRestart);
    EXPECT_EQ(r.message.find("without restarting"), std::string::npos) << r.message;
    EXPECT_EQ(f.state.interfacePath.rfind("\\\\?\\HID#VID_1209&PID_0008#", 0), 0u)
        << f.state.interfacePath;
    EXPECT_EQ(r.timeline.appearedAs.path, f.state.interfacePath);
    EXPECT_EQ(r.timeline.left.has_value(), c.noticed);
    EXPECT_EQ(r.timeline.leftByNotice, c.noticed);
    EXPECT_EQ(f.listener.started, std::vector<std::size_t>{40});
    EXPECT_EQ(f.platform.board().receivedImage(), image);
  }
}

}  // namespace
}  // namespace hidfw
