// The full upgrade: loader-entry report, the wait for the board to come back, then the image.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;
using sim::LoaderBehaviour;

class Upgrade : public ::testing::Test, protected test::BoardFixture {
 protected:
  sim::SimulatedBoard& addBoard(sim::BoardConfig c = {}) {
    auto& b = addOpenBoard(std::move(c));
    EXPECT_TRUE(state.DeviceFound);
    return b;
  }
  std::vector<std::uint8_t> writeImage(std::size_t records, const char* name = PrimaryImageName,
                                       std::uint8_t seed = 1) {
    auto bytes = test::bytesOfSize(records * 40, seed);
    images.write(name, bytes);
    return bytes;
  }
  std::vector<std::uint8_t> loaderReport(std::size_t length) const {
    std::vector<std::uint8_t> r(length, 0);
    std::copy(config::LoaderSignature.begin(), config::LoaderSignature.end(), r.begin() + 1);
    return r;
  }
  Clock::Duration closedAt() const {
    for (const auto& c : platform.calls())
      if (c.kind == CallKind::Close) return c.at;
    return {};
  }
  std::vector<Clock::Duration> listingTimes() const {
    std::vector<Clock::Duration> out;
    for (const auto& c : platform.calls())
      if (c.kind == CallKind::List && c.at > closedAt()) out.push_back(c.at - closedAt());
    return out;
  }
};

TEST_F(Upgrade, LoaderEntryReportIsReportIdSignatureAndZerosOnDeviceHandle) {
  for (const std::uint16_t payload : {std::uint16_t{3}, std::uint16_t{64}}) {
    SCOPED_TRACE(payload);
    test::BoardFixture f;
    sim::BoardConfig c;
    c.identity.reportDescriptor = sim::vendorFeatureDescriptor(payload);
    c.loaderReportDescriptor = sim::vendorFeatureDescriptor(64);  // the loader takes records
    auto& board = f.addOpenBoard(c);
    ASSERT_TRUE(f.state.DeviceFound);
    f.images.write(PrimaryImageName, test::bytesOfSize(80));
    const sim::HandleId device = f.platform.idOf(*f.state.DeviceHandle);

    ASSERT_TRUE(f.upgrade().ok());
    ASSERT_FALSE(board.reports().empty());
    EXPECT_EQ(board.reports()[0].bytes, loaderReport(payload + 1u));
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
  EXPECT_EQ(times[0], 530ms);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 530ms);
}

TEST_F(Upgrade, BoardThatIgnoresTheCommandIsFoundByTheFirstDiscoveryAndFlashedAsItIs) {
  sim::BoardConfig c;
  c.loaderBehaviour = LoaderBehaviour::Ignore;
  auto& board = addBoard(c);
  const auto image = writeImage(4);
  ASSERT_TRUE(upgrade().ok());
  EXPECT_EQ(listingTimes().size(), 1u);
  EXPECT_FALSE(board.inLoader());
  EXPECT_EQ(board.receivedImage(), image);
}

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
  EXPECT_LT(clock.now() - closedAt(), 31s);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(Upgrade, BoardNotYetOpenableWhenItComesBackIsTriedAgainAtTheNextScan) {
  // udev sets a new node's permissions just after the node appears
  auto& board = addBoard();
  const auto image = writeImage(4);
  board.failOpen = ApiError::PermissionDenied;
  board.failOpenTimes = 2;
  ASSERT_TRUE(upgrade().ok());
  EXPECT_EQ(board.receivedImage(), image);
}

TEST_F(Upgrade, BoardThatStaysUnopenableIsNamedWhenTheWaitEnds) {
  auto& board = addBoard();
  writeImage(4);
  board.failOpen = ApiError::PermissionDenied;
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
  EXPECT_NE(r.message.find("could not be opened"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("permission denied"), std::string::npos) << r.message;
}

TEST_F(Upgrade, InvalidImageIsFoundBeforeTheBoardIsTouched) {
  auto& board = addBoard();
  images.write(PrimaryImageName, test::bytesOfSize(81));
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  EXPECT_EQ(r.board, BoardCondition::Untouched);
  EXPECT_TRUE(board.reports().empty());
  EXPECT_TRUE(state.isOpen());
  EXPECT_FALSE(board.inLoader());
}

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
  c.identity.reportDescriptor = sim::vendorFeatureDescriptor(2);
  auto& board = addBoard(c);
  writeImage(4);
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ReportLengthInvalid);
  EXPECT_TRUE(board.reports().empty());
}

TEST_F(Upgrade, WithoutABoardNothingIsSentAndNoDiscoveryRuns) {
  writeImage(4);
  platform.addBoard();  // attached after start-up: not seen
  EXPECT_EQ(upgrade().status, UpdateStatus::NoDevice);
  EXPECT_EQ(platform.calls().size(), 0u);
}

TEST_F(Upgrade, StopDuringTheWaitClosesNothingTwice) {
  sim::BoardConfig c;
  c.returnDelay = 10s;
  addBoard(c);
  writeImage(4);
  observer.stop = [&] { return clock.now() - closedAt() > 2s; };
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  closeBothHandles(state);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

}  // namespace
}  // namespace hidfw
