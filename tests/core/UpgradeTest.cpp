// The full upgrade: loader-entry report, the wait for the board to come back, then the image.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;
using sim::LoaderBehaviour;

// Runs the whole upgrade against a simulated board and checks what reached the board, when, and
// what the result says. A test describes the board in a BoardConfig, has it opened, writes an
// image and calls upgrade(); it then reads the reports the board received, the platform's log of
// timed calls and the UpdateResult. The board has to be added before upgrade(), which works on the
// device already held in the shared state. Times are measured from the first handle close or from
// the loader command. Tests that loop over cases build a new BoardFixture for each one, so that no
// log or open handle carries over.
class Upgrade : public ::testing::Test, protected test::BoardFixture {
 protected:
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be used
  // in a function that returns one. A board that was not found therefore fails the test but does
  // not end it.
  sim::SimulatedBoard& addBoard(sim::BoardConfig c = {}) {
    auto& b = addOpenBoard(std::move(c));
    EXPECT_TRUE(state.DeviceFound);
    return b;
  }
  // Returns the same bytes it wrote, so a test can compare them with what the board received. The
  // size is always whole 40-byte records: 50 records make 2000 bytes.
  std::vector<std::uint8_t> writeImage(std::size_t records, const char* name = PrimaryImageName,
                                       std::uint8_t seed = 1) {
    auto bytes = test::bytesOfSize(records * 40, seed);
    images.write(name, bytes);
    return bytes;
  }
  // Byte 0 stays zero as the report ID and the signature starts at byte 1. The length must be at
  // least one more than the signature's size, or the copy runs past the end of the vector.
  std::vector<std::uint8_t> loaderReport(std::size_t length) const {
    std::vector<std::uint8_t> r(length, 0);
    std::copy(config::LoaderSignature.begin(), config::LoaderSignature.end(), r.begin() + 1);
    return r;
  }
  // Time of the first close in the log, which later closes do not move. It is zero as long as
  // nothing has been closed.
  Clock::Duration closedAt() const {
    for (const auto& c : platform.calls())
      if (c.kind == CallKind::Close) return c.at;
    return {};
  }
  std::vector<Clock::Duration> listingTimes() const {
    std::vector<Clock::Duration> out;
    // Strictly later than the close, so listings from the discovery that first opened the board
    // are left out.
    for (const auto& c : platform.calls())
      if (c.kind == CallKind::List && c.at > closedAt()) out.push_back(c.at - closedAt());
    return out;
  }
};

TEST_F(Upgrade, LoaderEntryReportIsReportIdSignatureAndZerosOnDeviceHandle) {
  // A payload of 3 gives a 4-byte report that the ID and signature fill completely; 64 gives 65
  // bytes, where the zeros after the signature are checked too.
  for (const std::uint16_t payload : {std::uint16_t{3}, std::uint16_t{64}}) {
    SCOPED_TRACE(payload);
    test::BoardFixture f;
    sim::BoardConfig c;
    c.identity.reportDescriptor = sim::vendorFeatureDescriptor(payload);
    c.loaderReportDescriptor = sim::vendorFeatureDescriptor(64);  // the loader takes records
    auto& board = f.addOpenBoard(c);
    ASSERT_TRUE(f.state.DeviceFound);
    f.images.write(PrimaryImageName, test::bytesOfSize(80));
    // Taken before the upgrade, which closes this handle and puts another in the state when it
    // finds the board again.
    const sim::HandleId device = f.platform.idOf(*f.state.DeviceHandle);

    ASSERT_TRUE(f.upgrade().ok());
    ASSERT_FALSE(board.reports().empty());
    EXPECT_EQ(board.reports()[0].bytes, loaderReport(payload + 1u));
    // The first Send in the log is the loader command, since the image records follow only after
    // the wait.
    const auto first = std::find_if(f.platform.calls().begin(), f.platform.calls().end(),
                                    [](const auto& call) { return call.kind == CallKind::Send; });
    EXPECT_EQ(first->handle, device) << "sent on DeviceHandle, never on OverlappedHandle";
  }
}

TEST_F(Upgrade, BoardThatRestartsIsRediscoveredAndGetsExactlyTheImage) {
  sim::BoardConfig c;
  c.returnDelay = 3s;
  auto& board = addBoard(c);
  const auto image = writeImage(50);
  const UpdateResult r = upgrade();
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(board.inLoader());
  EXPECT_EQ(board.receivedImage(), image);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_EQ(observer.stages.front(), UpdateStage::LoaderCommandSent);
  EXPECT_EQ(observer.stages.back(), UpdateStage::Transferring);
}

TEST_F(Upgrade, DiscoveriesRun500msAfterTheCloseAndEach500msAfterThePreviousFinished) {
  sim::BoardConfig c;
  c.returnDelay = 2s;
  addBoard(c);
  writeImage(2);
  platform.listLatency = 30ms;  // a discovery takes this long
  ASSERT_TRUE(upgrade().ok());
  // listing times are recorded when a listing finishes
  const auto times = listingTimes();
  ASSERT_GE(times.size(), 3u);
  // 500 ms of waiting plus 30 ms of listing. Because the next wait starts when the listing has
  // finished, the gaps are 530 ms as well; a fixed 500 ms beat would give 500.
  EXPECT_EQ(times[0], 530ms);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 530ms);
}

TEST_F(Upgrade, BoardThatIgnoresTheCommandIsFoundByTheFirstDiscoveryAndFlashedAsItIs) {
  sim::BoardConfig c;
  c.loaderBehaviour = LoaderBehaviour::Ignore;
  auto& board = addBoard(c);
  const auto image = writeImage(4);
  UpgradeOptions options;
  options.settleTime = {};  // a board still listed is taken at the first look
  ASSERT_TRUE(upgrade(options).ok());
  // One listing shows that the board was taken at the first look, without waiting for it to
  // disappear.
  EXPECT_EQ(listingTimes().size(), 1u);
  EXPECT_FALSE(board.inLoader());
  EXPECT_EQ(board.receivedImage(), image);
}

// A board that obeys the command but whose old interface the system still lists for a while (as
// behind a hub, which is polled for changes): no look takes anything while that interface is
// listed, not even another interface of the same board, and the board back is taken, whether it
// gets new nodes or its old ones again, and where the system names no instance (then only a look
// that found the path gone tells the board back from the old interface).
TEST_F(Upgrade, OldInterfaceStillListedAfterTheCommandIsNotTakenForTheBoardBack) {
  struct Case {
    const char* name;
    bool reusesNodes;
    bool instanceUnknown;
    int interfaces;
    Clock::Duration returnDelay;  // after it left, 1200 ms after the command
    bool requestFails;
  };
  // Looks fall every 500 ms after the command. With a return delay of 300 ms the board is away
  // from 1200 to 1500 ms, so no look falls inside the gap. The last case needs 600 ms: away from
  // 1200 to 1800 ms, the board is missed by the look at 1500 ms, and without an instance that is
  // the only sign that it left.
  const Case cases[] = {
      {"new node", false, false, 1, 300ms, true},
      {"its old node again", true, false, 1, 300ms, true},
      {"its old node again, the request taken", true, false, 1, 300ms, false},
      {"two interfaces", false, false, 2, 300ms, true},
      {"no instance, new node", false, true, 1, 300ms, true},
      {"no instance, its old node again after a look found it gone", true, true, 1, 600ms, true},
  };
  constexpr Clock::Duration LeaveDelay = 1200ms;  // more than two looks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.leaveDelay = LeaveDelay;
    config.returnDelay = c.returnDelay;
    config.reusesNodes = c.reusesNodes;
    config.instanceUnknown = c.instanceUnknown;
    config.interfaceCount = c.interfaces;
    config.loaderRequestReportsFailure = c.requestFails;
    auto& board = f.addOpenBoard(config);
    // A copy, because the board's path may be another one once it has come back.
    const std::string oldPath = board.path();
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);

    const UpdateResult r = f.upgrade();

    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(r.foundAgainWithoutRestart);
    EXPECT_TRUE(r.message.empty()) << r.message;
    EXPECT_TRUE(board.inLoader());
    EXPECT_EQ(board.appearances(), 2);
    EXPECT_EQ(board.path() == oldPath, c.reusesNodes);
    EXPECT_EQ(board.receivedImage(), image);
    ASSERT_EQ(board.reports().size(), 5u) << "the loader command and the four records, no more";
    const Clock::Duration commandAt = board.reports().front().at;
    for (std::size_t i = 1; i < board.reports().size(); ++i)
      EXPECT_GE(board.reports()[i].at, commandAt + LeaveDelay + c.returnDelay) << i;
    // Opens before the command belong to the first discovery and are passed over. After it, any
    // open before the return is an error even if nothing was sent through it, which the report
    // times above would not show.
    bool commandSeen = false;
    for (const sim::PlatformCall& call : f.platform.calls()) {
      commandSeen = commandSeen || call.kind == CallKind::Send;
      if (commandSeen && call.kind == CallKind::Open)
        EXPECT_GE(call.at, commandAt + LeaveDelay + c.returnDelay) << call.path;
    }
    EXPECT_TRUE(f.eachHandleClosedOnce());
  }
}

// A board that refused the command and never left is taken as it is at the first look once its
// interface has stayed listed for the settle time (or, if that is longer, the whole wait), and
// the result says that it did not restart.
TEST_F(Upgrade, BoardThatNeverLeftIsTakenOnceItStayedForTheSettleTime) {
  // An empty optional leaves that option at its default. takenAt counts from the loader command.
  struct Case {
    const char* name;
    std::optional<Clock::Duration> settleTime;
    std::optional<Clock::Duration> waitTimeout;
    Clock::Duration takenAt;
  };
  // The board is taken at a look, not at the moment the settle time ends: 1200 ms falls between
  // the looks at 1000 and 1500 ms, so it is taken at 1500. In the last case the 2 s wait ends
  // first and the board is taken then, not at 3000 ms.
  const Case cases[] = {
      {"the default settle time", std::nullopt, std::nullopt, 3000ms},
      {"a settle time between two looks", 1200ms, std::nullopt, 1500ms},
      {"a wait shorter than the settle time", std::nullopt, 2s, 2000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.loaderBehaviour = LoaderBehaviour::Ignore;
    config.loaderRequestReportsFailure = true;
    auto& board = f.addOpenBoard(config);
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    UpgradeOptions options;
    if (c.settleTime) options.settleTime = *c.settleTime;
    if (c.waitTimeout) options.waitTimeout = *c.waitTimeout;

    const UpdateResult r = f.upgrade(options);

    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(r.foundAgainWithoutRestart);
    EXPECT_NE(r.message.find("without restarting"), std::string::npos) << r.message;
    EXPECT_EQ(board.appearances(), 1);
    EXPECT_FALSE(board.inLoader());
    EXPECT_EQ(board.receivedImage(), image);
    const Clock::Duration commandAt = board.reports().front().at;
    std::vector<Clock::Duration> opens;
    for (const sim::PlatformCall& call : f.platform.calls())
      if (call.kind == CallKind::Open && call.at > commandAt) opens.push_back(call.at - commandAt);
    // Comparing the whole list also rules out an earlier look that opened the board and let it go
    // again.
    const std::vector<Clock::Duration> expected = {c.takenAt, c.takenAt};  // both handles
    EXPECT_EQ(opens, expected);
  }
}

// Both the image and the report length must be read from the board after the wait. It comes back
// with the other product ID and a 100-byte payload, so the records go out in 101-byte reports and
// come from the alternate image, whose 5 records cannot be mistaken for the primary's 3.
TEST_F(Upgrade, ImageAndReportLengthFollowTheBoardAsItCameBack) {
  sim::BoardConfig c;
  c.loaderProductId = accepted.AlternateImageProductId;
  c.loaderReportDescriptor = sim::vendorFeatureDescriptor(100);
  auto& board = addBoard(c);
  writeImage(3, PrimaryImageName, 1);
  const auto alternate = writeImage(5, AlternateImageName, 2);

  ASSERT_TRUE(upgrade().ok());
  EXPECT_EQ(board.receivedImage(), alternate);
  const auto& reports = board.reports();
  EXPECT_EQ(reports.front().bytes.size(), 65u);  // the loader command, at the old length
  for (auto it = reports.begin() + 1; it != reports.end(); ++it) EXPECT_EQ(it->bytes.size(), 101u);
}

// The send reports an error although the board does restart. Success depends on the board coming
// back, not on what the send returned.
TEST_F(Upgrade, FailedLoaderEntryReportIsNotAFailureWhenTheBoardComesBack) {
  sim::BoardConfig c;
  c.loaderRequestReportsFailure = true;
  auto& board = addBoard(c);
  const auto image = writeImage(4);
  ASSERT_TRUE(upgrade().ok());
  EXPECT_EQ(board.receivedImage(), image);
}

TEST_F(Upgrade, BoardThatNeverComesBackTimesOutAndNothingMoreIsSent) {
  sim::BoardConfig c;
  c.loaderBehaviour = LoaderBehaviour::NeverReturn;
  auto& board = addBoard(c);
  writeImage(4);
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  EXPECT_NE(r.message.find("did not come back within 30 s"), std::string::npos) << r.message;
  EXPECT_EQ(board.reports().size(), 1u) << "only the loader command";
  EXPECT_GE(clock.now() - closedAt(), 30s);
  // Looks are 500 ms apart, so the wait may run a little past 30 s but not by a whole second.
  EXPECT_LT(clock.now() - closedAt(), 31s);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(Upgrade, BoardNotYetOpenableWhenItComesBackIsTriedAgainAtTheNextScan) {
  // udev sets a new node's permissions just after the node appears
  auto& board = addBoard();
  const auto image = writeImage(4);
  // Set only after addBoard(), which opens the board itself and would otherwise meet the failure.
  // The count of 2 lets later opens succeed.
  board.failOpen = ApiError::PermissionDenied;
  board.failOpenTimes = 2;
  ASSERT_TRUE(upgrade().ok());
  EXPECT_EQ(board.receivedImage(), image);
}

TEST_F(Upgrade, BoardThatStaysUnopenableIsNamedWhenTheWaitEnds) {
  auto& board = addBoard();
  writeImage(4);
  // No limit on the failures here, so the wait runs out. The status is the same as for a board
  // that never came back; only the message tells the two apart.
  board.failOpen = ApiError::PermissionDenied;
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
  EXPECT_NE(r.message.find("could not be opened"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("permission denied"), std::string::npos) << r.message;
}

TEST_F(Upgrade, InvalidImageIsFoundBeforeTheBoardIsTouched) {
  auto& board = addBoard();
  // 81 bytes are two records and one byte over.
  images.write(PrimaryImageName, test::bytesOfSize(81));
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  EXPECT_EQ(r.board, BoardCondition::Untouched);
  EXPECT_TRUE(board.reports().empty());
  EXPECT_TRUE(state.isOpen());
  EXPECT_FALSE(board.inLoader());
}

// The primary image passes the check made before the command, but the board returns with the
// product ID that selects the alternate, which does not exist. The second check must stop the
// upgrade with only the command sent.
TEST_F(Upgrade, ImageChosenAfterTheWaitIsCheckedAgainBeforeItsFirstReport) {
  sim::BoardConfig c;
  c.loaderProductId = accepted.AlternateImageProductId;
  auto& board = addBoard(c);
  writeImage(4);  // no alternate image
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  EXPECT_EQ(board.reports().size(), 1u);
  EXPECT_TRUE(state.isOpen()) << "the board in its loader stays open for a load";
}

TEST_F(Upgrade, LoaderWhoseReportsCannotCarryARecordIsReportedAsWaitingInItsLoader) {
  sim::BoardConfig c;
  // 39 bytes hold the signature but not a 40-byte record, so the command goes out and the upgrade
  // stops afterwards. The message must then not claim that nothing was sent.
  c.identity.reportDescriptor = sim::vendorFeatureDescriptor(39);  // in both modes
  auto& board = addBoard(c);
  writeImage(4);
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ReportLengthInvalid);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  EXPECT_NE(r.message.find("waiting in its loader"), std::string::npos) << r.message;
  EXPECT_EQ(r.message.find("Nothing was sent"), std::string::npos) << r.message;
  EXPECT_EQ(board.reports().size(), 1u) << "only the loader command";
}

TEST_F(Upgrade, ReportTooShortForTheCommandIsRefused) {
  sim::BoardConfig c;
  // One byte less than the signature needs, so unlike the 39-byte case the upgrade is refused
  // before any report.
  c.identity.reportDescriptor = sim::vendorFeatureDescriptor(2);
  auto& board = addBoard(c);
  writeImage(4);
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ReportLengthInvalid);
  EXPECT_TRUE(board.reports().empty());
}

TEST_F(Upgrade, WithoutABoardNothingIsSentAndNoDiscoveryRuns) {
  writeImage(4);
  // Added straight to the platform, so no discovery has run and the state holds no device. The
  // empty call log shows that upgrade() does not look for one itself.
  platform.addBoard();  // attached after start-up: not seen
  EXPECT_EQ(upgrade().status, UpdateStatus::NoDevice);
  EXPECT_EQ(platform.calls().size(), 0u);
}

TEST_F(Upgrade, StopDuringTheWaitClosesNothingTwice) {
  sim::BoardConfig c;
  c.returnDelay = 10s;
  addBoard(c);
  writeImage(4);
  // Turns true more than 2 s after the close, well before the board returns at 10 s, so the stop
  // falls inside the wait.
  observer.stop = [&] { return clock.now() - closedAt() > 2s; };
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  // A second close after the one the upgrade made; it must find nothing left to close, or the
  // platform would count a stale use.
  closeBothHandles(state);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

}  // namespace
}  // namespace hidfw
