// Stopping a job: where a stop can land and what it leaves, stepped by hand as a window steps a
// job (one step per turn of its event loop) and run by the command line's loop (runJob), whose
// stop check is asked before every step and during a wait.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;

constexpr std::size_t Records = 5;

class Stop : public ::testing::Test, protected test::BoardFixture {
 protected:
  std::vector<std::uint8_t> writeImage(std::size_t records = Records) {
    auto bytes = test::bytesOfSize(records * ImageRecordSize);
    images.write(PrimaryImageName, bytes);
    return bytes;
  }
  UpgradeJob upgradeJob(UpgradeOptions options = {}) {
    return UpgradeJob(platform, state, accepted, choice(), clock, std::move(options), &listener);
  }
  std::size_t listings() const { return platform.callCount(CallKind::List); }
  Clock::Duration closedAt() const { return test::firstCloseAt(platform); }
};

TEST_F(Stop, StopAtEveryPointEndsWithTheBoardsConditionAndClosesEachHandleOnce) {
  struct Case {
    const char* name;
    JobStage stopAt;           // the stage the job is in when the stop comes
    std::size_t afterRecords;  // for Transferring: records sent by then
    UpdateStatus status;
    BoardCondition board;
    std::size_t reports;  // what the board received in all
  };
  const Case cases[] = {
      {"before the loader command", JobStage::LoaderCommand, 0, UpdateStatus::Stopped,
       BoardCondition::Untouched, 0},
      {"during the wait", JobStage::Waiting, 0, UpdateStatus::Stopped,
       BoardCondition::LoaderRequested, 1},
      {"before the first record", JobStage::Transferring, 0, UpdateStatus::Stopped,
       BoardCondition::LoaderRequested, 1},
      {"between two reports", JobStage::Transferring, 2, UpdateStatus::Stopped,
       BoardCondition::PartlyWritten, 1 + 2},
      {"after the last report", JobStage::Finishing, Records, UpdateStatus::Done,
       BoardCondition::Complete, 1 + Records},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.returnDelay = 2s;
    auto& board = f.addOpenBoard(config);
    ASSERT_TRUE(f.state.deviceFound);
    const auto image = test::bytesOfSize(Records * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    UpgradeJob job(f.platform, f.state, f.accepted, f.choice(), f.clock, {}, &f.listener);

    f.stepUntil(job, [&] {
      const JobProgress p = job.progress();
      return p.stage == c.stopAt && p.sent == c.afterRecords;
    });
    ASSERT_FALSE(job.ended());
    const std::size_t listingsAtStop = f.platform.callCount(CallKind::List);
    job.stop();
    const Step last = job.step();

    EXPECT_EQ(last.next, Step::Next::Ended);
    EXPECT_TRUE(job.ended());
    const UpdateResult& r = job.result();
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_EQ(r.board, c.board);
    EXPECT_EQ(board.reports().size(), c.reports);
    EXPECT_EQ(f.platform.callCount(CallKind::List), listingsAtStop) << "no discovery after a stop";
    EXPECT_EQ(f.platform.openHandleCount(), 0u);
    f.state.board = {};  // the front end's shut-down closes nothing more
    EXPECT_TRUE(f.eachHandleClosedOnce());
    if (c.board == BoardCondition::PartlyWritten) {
      EXPECT_EQ(board.receivedImage(),
                std::vector<std::uint8_t>(image.begin(), image.begin() + 2 * ImageRecordSize));
    }
    EXPECT_EQ(job.step().next, Step::Next::Ended) << "an ended job stays ended";
    EXPECT_EQ(board.reports().size(), c.reports);
  }
}

TEST_F(Stop, StoppedTransferOfALoadClosesEverythingAndSaysHowFarItGot) {
  auto& board = addOpenBoard();
  writeImage();
  TransferJob job(state, accepted, choice(), &listener);
  stepUntil(job, [&] { return job.progress().sent == 3; });
  job.stop();
  job.step();
  const UpdateResult& r = job.result();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(r.board, BoardCondition::PartlyWritten);
  EXPECT_EQ(r.message, "The update was stopped after 3 of 5 records.");
  EXPECT_EQ(board.reports().size(), 3u);
  EXPECT_TRUE(eachHandleClosedOnce());
}

TEST_F(Stop, StopDuringTheWaitTakesEffectAtOnceWithoutWaitingForTheNextDiscovery) {
  sim::BoardConfig config;
  config.returnDelay = 5s;
  addOpenBoard(config);
  writeImage();
  UpgradeJob job = upgradeJob();
  stepUntil(job, [&] { return listings() == 3; });  // start-up scan and two in the wait
  const Clock::Duration at = clock.now();
  job.stop();
  EXPECT_EQ(job.step().next, Step::Next::Ended);
  EXPECT_EQ(clock.now(), at);
  EXPECT_EQ(listings(), 3u);
  EXPECT_EQ(job.result().message,
            "The update was stopped while waiting for the board to come back from its restart; "
            "no record was sent.");
}

TEST_F(Stop, StopRequestEndsBeforeTheNextReportAndClosesEverythingOnce) {
  auto& board = addOpenBoard();
  writeImage(10);
  stop = [&] { return board.reports().size() == 3; };
  const UpdateResult r = load();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(board.reports().size(), 3u);
  EXPECT_EQ(platform.openHandleCount(), 0u);
  state.board = {};
  EXPECT_EQ(platform.staleHandleUses(), 0u);
}

TEST_F(Stop, StopDuringTheWaitClosesNothingTwice) {
  sim::BoardConfig c;
  c.returnDelay = 10s;
  addOpenBoard(c);
  writeImage(4);
  stop = [&] { return clock.now() - closedAt() > 2s; };
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(r.board, BoardCondition::LoaderRequested);
  state.board = {};
  EXPECT_EQ(platform.staleHandleUses(), 0u);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

}  // namespace
}  // namespace hidfw
