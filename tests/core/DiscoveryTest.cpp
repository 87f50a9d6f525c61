// How the program finds, opens and closes a board.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using sim::BoardConfig;
using sim::CallKind;
using test::BoardFixture;

// Runs the scan for a board against a simulated platform: a test adds boards, gives them faults,
// scans, and then checks the device record and the platform's log of calls. The log shows what the
// record cannot, such as a board that was never opened or the order in which handles were closed.
// A board that is taken is held by two devices on one path, one for reports and one for strings,
// until its connection is replaced or destroyed.
BoardConfig boardWith(std::uint16_t vendor, std::uint16_t product, std::u16string serial = u"S1") {
  BoardConfig c;
  c.identity.vendorId = vendor;
  c.identity.productId = product;
  c.identity.serialNumber = std::move(serial);
  return c;
}

// Gives one entry for each open in call order, so a board that was taken shows its path twice.
// Handles closed since then still count.
std::vector<std::string> openedPaths(const sim::SimulatedPlatform& p) {
  std::vector<std::string> out;
  for (const auto& c : p.calls())
    if (c.kind == CallKind::Open) out.push_back(c.path);
  return out;
}

class Discovery : public ::testing::Test, protected BoardFixture {};

TEST_F(Discovery, NoBoardFindsNothingAndLeavesNothingOpen) {
  EXPECT_FALSE(discover());
  EXPECT_FALSE(state.deviceFound);
  EXPECT_EQ(state.board.reportDevice(), nullptr);
  EXPECT_EQ(state.board.stringDevice(), nullptr);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(Discovery, BoardsWithOtherIdsAreNeverOpened) {
  platform.addBoard(boardWith(0x046D, 0xC52B));                     // someone else's device
  platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0100));  // our vendor, foreign product
  EXPECT_FALSE(discover());
  // The handle count alone would also be 0 if a board had been opened and closed again; the empty
  // list of opens rules that out.
  EXPECT_TRUE(openedPaths(platform).empty());
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(Discovery, AcceptedBoardIsOpenedTwiceOnOnePathWithItsOwnReportLength) {
  auto config = boardWith(accepted.AcceptedVendorId, 0x0003);
  config.identity.reportDescriptor = sim::vendorFeatureDescriptor(64);
  auto& board = platform.addBoard(config);

  ASSERT_TRUE(discover());
  EXPECT_TRUE(state.deviceFound);
  EXPECT_EQ(state.board.interfacePath(), board.path());
  EXPECT_EQ(state.board.attributes().productId, 0x0003);
  // The descriptor asks for 64 bytes of data, and the length counts the report ID byte in front of
  // them: 64 + 1 = 65.
  EXPECT_EQ(state.board.reportCaps().featureReportByteLength, 65);
  ASSERT_NE(state.board.reportDevice(), nullptr);
  ASSERT_NE(state.board.stringDevice(), nullptr);
  EXPECT_NE(state.board.reportDevice(), state.board.stringDevice());

  std::vector<std::pair<std::string, OpenMode>> opens;
  for (const auto& c : platform.calls())
    if (c.kind == CallKind::Open) opens.emplace_back(c.path, c.mode);
  // Compared as a sequence, so the blocking open has to come first, and a third open would fail
  // the test too.
  const std::vector<std::pair<std::string, OpenMode>> expected = {
      {board.path(), OpenMode::Blocking}, {board.path(), OpenMode::NonBlocking}};
  EXPECT_EQ(opens, expected);
}

TEST_F(Discovery, FirstAcceptedBoardInListingOrderWinsAndTheSecondIsNeverOpened) {
  // The first board has the higher product ID, so a scan that preferred the lowest ID would take
  // the second one and fail here.
  auto& first = platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0002, u"FIRST"));
  auto& second = platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0001, u"SECOND"));
  ASSERT_TRUE(discover());
  EXPECT_EQ(state.board.interfacePath(), first.path());
  for (const auto& path : openedPaths(platform)) EXPECT_NE(path, second.path());
}

TEST_F(Discovery, BoardWithSeveralInterfacesIsTakenAtItsFirst) {
  auto config = boardWith(accepted.AcceptedVendorId, 0x0001);
  config.interfaceCount = 3;
  auto& board = platform.addBoard(config);
  ASSERT_TRUE(discover());
  EXPECT_EQ(state.board.interfacePath(), board.path(0));
  // Both devices are opened on the first of the three interfaces; the other two are left alone.
  EXPECT_EQ(openedPaths(platform), (std::vector<std::string>{board.path(0), board.path(0)}));
}

TEST_F(Discovery, CandidateThatCannotBeOpenedIsNoMatchEvenAfterAnEarlierScanFoundIt) {
  auto& board = platform.addBoard();
  ASSERT_TRUE(discover());
  // Closes both devices but leaves deviceFound set, so the next scan has to clear the flag itself
  // when it takes nothing.
  state.board = {};

  board.failOpen = ApiError::PermissionDenied;
  EXPECT_FALSE(discover());
  EXPECT_FALSE(state.deviceFound);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  // The refused board is kept once, with its reason, so that a refusal can be told from no board
  // at all.
  ASSERT_EQ(state.unopenedCandidates.size(), 1u);
  EXPECT_EQ(state.unopenedCandidates[0].info.path, board.path());
  EXPECT_EQ(state.unopenedCandidates[0].reason.error, ApiError::PermissionDenied);
}

TEST_F(Discovery, CandidateWhoseAttributesCannotBeReadIsClosedAndTheScanGoesOn) {
  // Added first, so the scan meets the broken board before the good one and has to get past it.
  auto& broken = platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0001, u"BROKEN"));
  broken.failAttributes = true;
  auto& good = platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0002, u"GOOD"));
  ASSERT_TRUE(discover());
  EXPECT_EQ(state.board.interfacePath(), good.path());
  EXPECT_EQ(platform.openHandleCount(), 2u);  // both on the good board
}

TEST_F(Discovery, UnreadableDescriptorLeavesTheLengthUnknownWithAReason) {
  auto config = boardWith(accepted.AcceptedVendorId, 0x0001);
  config.identity.reportDescriptor = {0x06, 0x00};  // cut off inside its first item
  platform.addBoard(config);
  ASSERT_TRUE(discover());
  // The board is still taken: a length of 0 means unknown, and descriptorError carries the reason.
  EXPECT_EQ(state.board.reportCaps().featureReportByteLength, 0);
  EXPECT_NE(state.board.reportCaps().descriptorError.find("not understood"), std::string::npos);
}

// However the board is let go of (the record ending, another connection moved over it, twice),
// each device is closed once, the report device first.
TEST_F(Discovery, ClosingTwiceClosesEachHandleOnceTheReportDeviceFirst) {
  platform.addBoard();
  ASSERT_TRUE(discover());
  // The IDs are read while the devices are still open, because after the closes there is no device
  // left to ask.
  const sim::HandleId device = platform.idOf(*state.board.reportDevice());
  const sim::HandleId overlapped = platform.idOf(*state.board.stringDevice());

  BoardConnection moved = std::move(state.board);
  // The connection was moved away, so assigning over what is left must close nothing; the first
  // assignment to moved then closes both devices, and the second finds none.
  state.board = {};
  EXPECT_FALSE(state.isOpen());
  moved = {};
  moved = {};

  std::vector<sim::HandleId> closed;
  for (const auto& c : platform.calls())
    if (c.kind == CallKind::Close) closed.push_back(c.handle);
  // The exact list catches a close that is missing, doubled or out of order.
  EXPECT_EQ(closed, (std::vector<sim::HandleId>{device, overlapped}));
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_TRUE(state.deviceFound) << "closing does not forget that a board was found";
}

TEST_F(Discovery, TheEndOfTheRecordClosesTheReportDeviceFirst) {
  platform.addBoard();
  std::vector<sim::HandleId> opened;
  {
    // The record lives only in this block, and nothing in it lets go of the board, so the closes
    // logged afterwards come from its destruction.
    DeviceState record;
    ASSERT_TRUE(FindTheHid(platform, record, accepted));
    opened = {platform.idOf(*record.board.reportDevice()),
              platform.idOf(*record.board.stringDevice())};
  }
  std::vector<sim::HandleId> closed;
  for (const auto& c : platform.calls())
    if (c.kind == CallKind::Close) closed.push_back(c.handle);
  EXPECT_EQ(closed, opened);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(Discovery, DeviceOpenedBeforeTheBoardLeftFailsAsGoneEvenAfterTheBoardIsBack) {
  auto& board = platform.addBoard();
  ASSERT_TRUE(discover());
  std::vector<HidInterfaceInfo> listed;
  board.unplug();
  platform.listInterfaces(listed);  // the bus is looked at: the board has gone
  board.plug();
  platform.listInterfaces(listed);
  // Makes sure the simulation counts the return as a second appearance; otherwise the calls below
  // would not be made on devices from an earlier one.
  ASSERT_EQ(board.appearances(), 2);

  const std::uint8_t report[65] = {};
  HidAttributes attributes;
  std::u16string text;
  EXPECT_EQ(state.board.reportDevice()->sendFeatureReport(report).error, ApiError::Disconnected);
  EXPECT_EQ(state.board.reportDevice()->getAttributes(attributes).error, ApiError::Disconnected);
  EXPECT_EQ(state.board.stringDevice()->getString(DeviceString::SerialNumber, text).error,
            ApiError::Disconnected);
  // One for each of the three calls above.
  EXPECT_EQ(platform.staleHandleUses(), 3u);
  EXPECT_TRUE(board.reports().empty()) << "nothing reached the board on its new session";

  state.board = {};
  EXPECT_EQ(platform.openHandleCount(), 0u);
  ASSERT_TRUE(discover()) << "a new scan opens the board as it is now";
  EXPECT_TRUE(state.board.reportDevice()->sendFeatureReport(report).ok());
  // Still 3: neither closing the old devices nor using the newly opened one counts as a stale use.
  EXPECT_EQ(platform.staleHandleUses(), 3u);
}

TEST_F(Discovery, ListingNamesEachBoardsPortOnEveryInterfaceAndAcrossItsRestart) {
  auto several = boardWith(accepted.AcceptedVendorId, 0x0001);
  several.interfaceCount = 2;
  auto& first = platform.addBoard(several);
  platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0002));
  auto placed = boardWith(accepted.AcceptedVendorId, 0x0003);
  placed.port = "usb-0000:00:14.0-1.2";
  platform.addBoard(placed);

  // Each call lists the bus anew and gives one port per interface, so a board with two interfaces
  // shows its port twice.
  const auto ports = [&] {
    std::vector<HidInterfaceInfo> listed;
    platform.listInterfaces(listed);
    std::vector<std::string> out;
    for (const HidInterfaceInfo& i : listed) out.push_back(i.port);
    return out;
  };
  const std::vector<std::string> expected = {"sim-1", "sim-1", "sim-2", "usb-0000:00:14.0-1.2"};
  EXPECT_EQ(ports(), expected);

  first.unplug();
  // Called for the listing alone, which lets the platform see the bus without the board before it
  // is plugged in again.
  ports();
  first.plug();
  // The board now comes last in the listing, yet keeps sim-1 instead of getting a new number.
  EXPECT_EQ(ports(), (std::vector<std::string>{"sim-2", "usb-0000:00:14.0-1.2", "sim-1", "sim-1"}))
      << "back on the bus under new nodes, in the same port";
}

// While a scan still lists the interface a board is leaving, it takes nothing and opens nothing;
// the interface is known by its instance where the system names one on both sides, else by its
// path, and each scan says whether it was listed.
TEST_F(Discovery, AnInterfaceStillListedThatIsLeavingKeepsTheScanFromTakingAnything) {
  struct Case {
    const char* name;
    bool instanceUnknown;  // the board is listed without an instance
    bool samePath;
    bool sameInstance;
    bool leavingHasInstance;
    bool listed;
  };
  // In the second case the paths agree but the instances differ. Both sides have an instance, so
  // it decides: the interface counts as not listed, and the scan takes the board. In the fifth
  // case the listing has no instance, so the equal path decides and the scan stops.
  const Case cases[] = {
      {"that instance", false, true, true, true, true},
      {"its path, another instance: the board back on its old node", false, true, false, true,
       false},
      {"another path", false, false, false, true, false},
      {"its path, no instance known when it was opened", false, true, false, false, true},
      {"its path, listed without an instance", true, true, false, true, true},
      {"another path, listed without an instance", true, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture of its own for each case, so that boards, opens and the record do not carry over.
    BoardFixture f;
    BoardConfig config = boardWith(f.accepted.AcceptedVendorId, 0x0001);
    config.instanceUnknown = c.instanceUnknown;
    config.interfaceCount = 2;  // the leaving one is the second: the first is not taken either
    f.platform.addBoard(config);
    std::vector<HidInterfaceInfo> listed;
    ASSERT_TRUE(f.platform.listInterfaces(listed).ok());
    ASSERT_EQ(listed.size(), 2u);
    // The path and instance used for a mismatch belong to nothing on this platform. The last
    // member starts unset, and the scan has to fill it in: an unset value equals neither true nor
    // false in the check below.
    LeavingInterface leaving{c.samePath ? listed[1].path : "/sim/hidraw99",
                             c.sameInstance ? listed[1].instance : "sim.99", std::nullopt};
    if (!c.leavingHasInstance) leaving.instance.clear();

    EXPECT_EQ(FindTheHid(f.platform, f.state, f.accepted, {}, {}, &leaving), !c.listed);
    EXPECT_EQ(leaving.listed, c.listed);
    // When the leaving interface is listed, not even the board's first interface is opened,
    // although it is not the one leaving.
    EXPECT_EQ(openedPaths(f.platform).empty(), c.listed);
    EXPECT_EQ(f.state.board.info().instance, c.listed ? "" : listed[0].instance);
  }
}

// With a port, only the interfaces listed on it are candidates: the boards on other ports are not
// even opened, so that several jobs waiting at once never touch each other's boards.
TEST_F(Discovery, APortLimitsTheCandidatesBeforeAnythingIsOpened) {
  struct Case {
    const char* port;
    bool found;
    const char* path;  // the one interface opened (twice, when found)
  };
  const Case cases[] = {{"sim-2", true, "/sim/hidraw1"}, {"sim-9", false, nullptr}};
  platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0001, u"A"));
  platform.addBoard(boardWith(accepted.AcceptedVendorId, 0x0002, u"B"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // The log keeps the opens of earlier cases, so only those after this count belong to the scan
    // below.
    const std::size_t before = openedPaths(platform).size();
    EXPECT_EQ(FindTheHid(platform, state, accepted, {}, c.port), c.found);
    const std::vector<std::string> opened = openedPaths(platform);
    const std::vector<std::string> now(opened.begin() + static_cast<std::ptrdiff_t>(before),
                                       opened.end());
    // For sim-2 this is the second board's path twice, once per device; for sim-9 it is empty,
    // although both boards have accepted IDs.
    const std::vector<std::string> expected =
        c.found ? std::vector<std::string>{c.path, c.path} : std::vector<std::string>{};
    EXPECT_EQ(now, expected);
    // Lets go of the board before the next case, and leaves no handle open for the count at the
    // end.
    state.board = {};
  }
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

}  // namespace
}  // namespace hidfw
