// The full upgrade and its wait: the loader-entry report, the wait for the board to come back (its
// pace, which board it takes), then the image.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;
using sim::LoaderBehaviour;

constexpr std::size_t Records = 5;

class Upgrade : public ::testing::Test, protected test::BoardFixture {
 protected:
  sim::SimulatedBoard& addBoard(sim::BoardConfig c = {}) {
    auto& b = addOpenBoard(std::move(c));
    EXPECT_TRUE(state.deviceFound);
    return b;
  }
  std::vector<std::uint8_t> writeImage(std::size_t records = Records,
                                       const char* name = PrimaryImageName,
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
  UpgradeJob upgradeJob(UpgradeOptions options = {}) {
    return UpgradeJob(platform, state, accepted, choice(), clock, std::move(options), &listener);
  }
  Clock::Duration closedAt() const { return test::firstCloseAt(platform); }
  std::vector<Clock::Duration> listingTimes() const { return test::listingsAfterClose(platform); }
};

TEST_F(Upgrade, LoaderEntryReportIsReportIdSignatureAndZerosOnTheReportDevice) {
  for (const std::uint16_t payload : {std::uint16_t{3}, std::uint16_t{64}}) {
    SCOPED_TRACE(payload);
    test::BoardFixture f;
    sim::BoardConfig c;
    c.identity.reportDescriptor = sim::vendorFeatureDescriptor(payload);
    c.loaderReportDescriptor = sim::vendorFeatureDescriptor(64);  // the loader takes records
    auto& board = f.addOpenBoard(c);
    ASSERT_TRUE(f.state.deviceFound);
    f.images.write(PrimaryImageName, test::bytesOfSize(80));
    const sim::HandleId device = f.platform.idOf(*f.state.board.reportDevice());

    ASSERT_TRUE(f.upgrade().ok());
    ASSERT_FALSE(board.reports().empty());
    EXPECT_EQ(board.reports()[0].bytes, loaderReport(payload + 1u));
    const auto first = std::find_if(f.platform.calls().begin(), f.platform.calls().end(),
                                    [](const auto& call) { return call.kind == CallKind::Send; });
    EXPECT_EQ(first->handle, device) << "sent on the report device, never on the string device";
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
  EXPECT_EQ(listener.stages.front(), UpdateStage::LoaderCommandSent);
  EXPECT_EQ(listener.stages.back(), UpdateStage::Transferring);
}

// The pace of the wait in both loops that step a job: the command line's (runJob, asleep until
// the time a step names) and the window's (a timer per step, which may fire early: a step before
// its time does nothing). The first discovery comes 500 ms after the handles were closed, each
// next one 500 ms after the previous one ended, never earlier.
TEST_F(Upgrade, DiscoveriesComeEvery500msAfterThePreviousOneEndedAndNeverEarlier) {
  for (const bool byTimer : {false, true}) {
    SCOPED_TRACE(byTimer ? "a timer per step that fires 1 ms early" : "runJob");
    test::BoardFixture f;
    sim::BoardConfig config;
    config.returnDelay = 1800ms;
    f.addOpenBoard(config);
    f.images.write(PrimaryImageName, test::bytesOfSize(2 * ImageRecordSize));
    f.platform.listLatency = 40ms;  // one discovery takes this long
    const std::unique_ptr<UpdateJob> job = UpgradeFirmware(f.request());
    if (byTimer) {
      for (Step step = job->step(); step.next != Step::Next::Ended; step = job->step()) {
        if (step.next != Step::Next::WaitUntil) continue;
        f.clock.advance(step.at - 1ms - f.clock.now());
        const std::size_t seen = f.platform.callCount(CallKind::List);
        const Step early = job->step();
        EXPECT_EQ(early.next, Step::Next::WaitUntil);
        EXPECT_EQ(early.at, step.at);
        EXPECT_EQ(f.platform.callCount(CallKind::List), seen) << "nothing before its time";
        f.clock.advance(1ms);
      }
    } else {
      runJob(*job, f.clock, {});
    }
    EXPECT_TRUE(job->result().ok()) << job->result().message;
    // A listing's time is when it ended.
    const std::vector<Clock::Duration> expected = {540ms, 1080ms, 1620ms, 2160ms};
    EXPECT_EQ(test::listingsAfterClose(f.platform), expected);
  }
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
    bool commandSeen = false;
    for (const sim::PlatformCall& call : f.platform.calls()) {
      commandSeen = commandSeen || call.kind == CallKind::Send;
      if (commandSeen && call.kind == CallKind::Open) {
        EXPECT_GE(call.at, commandAt + LeaveDelay + c.returnDelay) << call.path;
      }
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

TEST_F(Upgrade, BoardThatRefusesTheLoaderCommandAndNeverRestartsIsSaidSo) {
  struct Case {
    const char* name;
    LoaderBehaviour behaviour;
    bool requestFails;
    Clock::Duration returnDelay;
    bool withoutRestart;
    bool inLoader;
  };
  const Case cases[] = {
      {"refused, stayed on the bus", LoaderBehaviour::Ignore, true, 1500ms, true, false},
      {"taken, stayed on the bus", LoaderBehaviour::Ignore, false, 1500ms, false, false},
      {"refused as seen, but restarted", LoaderBehaviour::Restart, true, 1500ms, false, true},
      {"refused as seen, back before the first scan", LoaderBehaviour::Restart, true, 100ms,
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.loaderBehaviour = c.behaviour;
    config.loaderRequestReportsFailure = c.requestFails;
    config.returnDelay = c.returnDelay;
    auto& board = f.addOpenBoard(config);
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);

    const UpdateResult r = f.upgrade();
    EXPECT_EQ(r.status, UpdateStatus::Done) << "the image still goes to the board";
    EXPECT_EQ(board.receivedImage(), image);
    EXPECT_EQ(board.inLoader(), c.inLoader);
    EXPECT_EQ(r.foundAgainWithoutRestart, c.withoutRestart);
    ASSERT_TRUE(r.loaderReport.has_value());
    EXPECT_EQ(r.loaderReport->ok(), !c.requestFails) << "the loader report's own result is kept";
    const bool said = r.message.find("did not take the command to restart into its loader") !=
                          std::string::npos &&
                      r.message.find("without restarting") != std::string::npos;
    EXPECT_EQ(said, c.withoutRestart) << r.message;
    if (!c.withoutRestart) {
      EXPECT_TRUE(r.message.empty()) << r.message;
    }
  }
}

TEST_F(Upgrade, NoteOfABoardThatNeverRestartedStaysWhenTheTransferThenFails) {
  sim::BoardConfig config;
  config.loaderBehaviour = LoaderBehaviour::Ignore;
  config.loaderRequestReportsFailure = true;
  auto& board = addOpenBoard(config);
  writeImage();
  board.failReport = 3;  // the loader command was the first since it appeared
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ReportFailed);
  EXPECT_EQ(r.sent, 1u);
  EXPECT_EQ(r.failure.error, ApiError::Refused);
  EXPECT_EQ(r.loaderReport->error, ApiError::Io) << "neither result overwrites the other";
  EXPECT_NE(r.message.find("Record 2 of 5 was not taken"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("without restarting"), std::string::npos) << r.message;
}

TEST_F(Upgrade, ImageCheckedBeforeTheBoardIsTouchedIsTheOneSentWhenReplacedDuringTheWait) {
  auto& board = addOpenBoard();
  const auto checked = writeImage();
  UpgradeJob job = upgradeJob();
  stepUntil(job, [&] { return job.progress().stage == JobStage::Waiting; });
  // Another file put in its place, as an editor or a copy would do.
  const auto other = test::bytesOfSize(7 * ImageRecordSize, 9);
  images.write("replacement", other);
  std::filesystem::rename(images.path() / "replacement", images.path() / PrimaryImageName);
  stepUntil(job, [] { return false; });
  EXPECT_TRUE(job.result().ok()) << job.result().message;
  EXPECT_EQ(board.receivedImage(), checked);
}

// Two boards told to restart together come back in the opposite order, with one serial number in
// their loader: each job's wait, held to its board's port, takes its own board, which then holds
// its own image (the two are of products that take different images).
TEST_F(Upgrade, WaitsHeldToTheirPortsEachTakeTheirOwnBoard) {
  const auto primary = test::bytesOfSize(Records * ImageRecordSize);
  const auto alternate = test::bytesOfSize(2 * Records * ImageRecordSize);
  images.write(PrimaryImageName, primary);
  images.write(AlternateImageName, alternate);
  sim::BoardConfig slowConfig, quickConfig;
  slowConfig.returnDelay = 3s;
  quickConfig.returnDelay = 1s;
  quickConfig.identity.productId = accepted.AlternateImageProductId;
  for (auto* c : {&slowConfig, &quickConfig}) c->loaderSerialNumber = u"LOADER";
  auto& slow = platform.addBoard(slowConfig);
  auto& quick = platform.addBoard(quickConfig);

  DeviceState states[2];
  std::vector<std::unique_ptr<UpgradeJob>> jobs;
  for (int k = 0; k < 2; ++k) {
    const std::string port = (k == 0 ? slow : quick).port();
    ASSERT_TRUE(FindTheHid(platform, states[k], accepted, {}, port));
    UpgradeOptions options;
    options.waitPort = port;
    jobs.push_back(std::make_unique<UpgradeJob>(platform, states[k], accepted, choice(), clock,
                                                options));
  }
  // Both jobs stepped in turn; the clock moves on to the earlier of their wake times.
  while (!jobs[0]->ended() || !jobs[1]->ended()) {
    std::optional<Clock::Duration> wake;
    for (auto& job : jobs) {
      const Step step = job->step();
      if (step.next == Step::Next::WaitUntil) wake = std::min(wake.value_or(step.at), step.at);
    }
    if (wake && *wake > clock.now()) clock.advance(*wake - clock.now());
  }

  for (auto& job : jobs) EXPECT_EQ(job->result().status, UpdateStatus::Done);
  EXPECT_EQ(slow.receivedImage(), primary);
  EXPECT_EQ(quick.receivedImage(), alternate);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}
}  // namespace
}  // namespace hidfw
