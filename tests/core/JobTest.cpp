// The update jobs stepped by hand on a manual clock: where a stop can land and what it leaves, the
// pace of the wait, progress, and a board that refuses the loader command and never restarts.

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::CallKind;
using sim::LoaderBehaviour;

// Steps update jobs one call at a time against a simulated board and a manual clock, so that a
// stop, a replaced file or a late board can be placed between any two steps. An upgrade checks the
// image, sends the loader command, waits with repeated discoveries, then checks again, sends one
// report per step and closes in a last step; a load consists of the transfer part alone. Each
// step() tells its caller to go on, to wait until a given time, or that the job has ended.
// progress() can be read between steps, and result() is read once the job has ended.
constexpr std::size_t Records = 5;

class Job : public ::testing::Test, protected test::BoardFixture {
 protected:
  // Must run before the job's first step, which already checks the image. The bytes are returned
  // so that a test can compare them with what the board received.
  std::vector<std::uint8_t> writeImage(std::size_t records = Records) {
    auto bytes = test::bytesOfSize(records * ImageRecordSize);
    images.write(PrimaryImageName, bytes);
    return bytes;
  }
  UpgradeJob upgradeJob(UpgradeOptions options = {}) {
    return UpgradeJob(platform, state, accepted, choice(), clock, std::move(options), &observer);
  }
  // Counts from the creation of the platform, so the scan that first opened the board is included.
  // Tests either allow for it or compare two readings.
  std::size_t listings() const { return platform.callCount(CallKind::List); }
};

TEST_F(Job, StopAtEveryPointEndsWithTheBoardsConditionAndClosesEachHandleOnce) {
  struct Case {
    const char* name;
    JobStage stopAt;           // the stage the job is in when the stop comes
    std::size_t afterRecords;  // for Transferring: records sent by then
    UpdateStatus status;
    BoardCondition board;
    // Includes the loader command, so a stop after two records leaves 1 + 2 reports.
    std::size_t reports;  // what the board received in all
  };
  // Until a record is sent, the board's condition depends only on whether the loader command went
  // out. After the last report a stop comes too late: the update ends as done, with the board
  // complete.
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
    // Keeps the board away over several discoveries, so that the wait is a stage in which a stop
    // can land.
    config.returnDelay = 2s;
    auto& board = f.addOpenBoard(config);
    ASSERT_TRUE(f.state.DeviceFound);
    const auto image = test::bytesOfSize(Records * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    UpgradeJob job(f.platform, f.state, f.accepted, f.choice(), f.clock, {}, &f.observer);

    // The stage alone is not enough, because two of the cases stop while transferring: one at 0
    // records and one at 2.
    f.stepUntil(job, [&] {
      const JobProgress p = job.progress();
      return p.stage == c.stopAt && p.sent == c.afterRecords;
    });
    ASSERT_FALSE(job.ended());
    const std::size_t listingsAtStop = f.platform.callCount(CallKind::List);
    // stop() only leaves a request. It takes effect in the next step(), which must end the job
    // without another report or discovery.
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
    // The job has closed both handles by now, so this call must find nothing left to close; a
    // second close of either would show in the check that follows.
    closeBothHandles(f.state);  // the front end's shut-down closes nothing more
    EXPECT_TRUE(f.eachHandleClosedOnce());
    if (c.board == BoardCondition::PartlyWritten) {
      EXPECT_EQ(board.receivedImage(),
                std::vector<std::uint8_t>(image.begin(), image.begin() + 2 * ImageRecordSize));
    }
    EXPECT_EQ(job.step().next, Step::Next::Ended) << "an ended job stays ended";
    EXPECT_EQ(board.reports().size(), c.reports);
  }
}

TEST_F(Job, StoppedTransferOfALoadClosesEverythingAndSaysHowFarItGot) {
  auto& board = addOpenBoard();
  writeImage();
  TransferJob job(state, accepted, choice(), &observer);
  stepUntil(job, [&] { return job.progress().sent == 3; });
  job.stop();
  job.step();
  const UpdateResult& r = job.result();
  EXPECT_EQ(r.status, UpdateStatus::Stopped);
  EXPECT_EQ(r.board, BoardCondition::PartlyWritten);
  EXPECT_EQ(r.message, "The update was stopped after 3 of 5 records.");
  // A load sends no loader command, so the three records are all the reports there are.
  EXPECT_EQ(board.reports().size(), 3u);
  EXPECT_TRUE(eachHandleClosedOnce());
}

TEST_F(Job, EachStepOfATransferSendsOneReportAndProgressCanBeRead) {
  auto& board = addOpenBoard();
  writeImage();
  TransferJob job(state, accepted, choice(), &observer);
  EXPECT_EQ(job.progress().stage, JobStage::Checking);

  EXPECT_EQ(job.step().next, Step::Next::GoOn);  // the checks
  EXPECT_TRUE(board.reports().empty());
  EXPECT_EQ(job.progress().stage, JobStage::Transferring);
  EXPECT_EQ(job.progress().total, Records);
  for (std::size_t n = 1; n <= Records; ++n) {
    EXPECT_EQ(job.step().next, Step::Next::GoOn);
    EXPECT_EQ(board.reports().size(), n);
    EXPECT_EQ(job.progress().sent, n);
  }
  // The fifth report changes the stage but does not end the job. With the checks and the closing
  // step, five records take 1 + 5 + 1 = 7 steps.
  EXPECT_EQ(job.progress().stage, JobStage::Finishing);
  EXPECT_TRUE(state.isOpen()) << "closing is a step of its own";
  EXPECT_EQ(job.step().next, Step::Next::Ended);
  EXPECT_TRUE(job.result().ok());
  EXPECT_FALSE(state.isOpen());
  EXPECT_EQ(observer.progress.size(), Records) << "the listener heard every report";
}

TEST_F(Job, DiscoveriesComeEvery500msAfterThePreviousOneEndedAndNeverEarlier) {
  sim::BoardConfig config;
  config.returnDelay = 1800ms;
  addOpenBoard(config);
  writeImage(2);
  platform.listLatency = 40ms;  // one discovery takes this long
  UpgradeJob job = upgradeJob();

  EXPECT_EQ(job.step().next, Step::Next::GoOn);  // the checks
  // Read after the checks, so only the discoveries of the wait count in the difference taken at
  // the end.
  const std::size_t before = listings();
  Step step = job.step();  // the loader command, then the handles are closed
  ASSERT_EQ(step.next, Step::Next::WaitUntil);
  const Clock::Duration closedAt = clock.now();
  EXPECT_EQ(step.at, closedAt + 500ms);

  std::vector<Clock::Duration> discoveryEnds;
  Clock::Duration due = step.at;
  while (job.progress().stage == JobStage::Waiting) {
    // Moves the clock to 1 ms before the due time. A step taken that early must change nothing and
    // must repeat the same wake time.
    clock.advance(due - 1ms - clock.now());
    const std::size_t seen = listings();
    step = job.step();  // too early: nothing happens
    EXPECT_EQ(step.next, Step::Next::WaitUntil);
    EXPECT_EQ(step.at, due);
    EXPECT_EQ(listings(), seen);

    clock.advance(1ms);
    step = job.step();  // on time: one discovery
    EXPECT_EQ(listings(), seen + 1);
    discoveryEnds.push_back(clock.now() - closedAt);
    // The board has been found, so there is no further wake time to follow.
    if (step.next != Step::Next::WaitUntil) break;
    EXPECT_EQ(step.at, clock.now() + 500ms) << "measured from the end of the discovery";
    due = step.at;
  }
  // Each discovery starts 500 ms after the previous one ended and takes 40 ms, so they start at
  // 500, 1040, 1580 and 2120 ms. The board is back at 1800 ms: the third discovery misses it and
  // the fourth finds it. Counting from the start of each discovery instead would give 540, 1040,
  // 1540 and 2040.
  const std::vector<Clock::Duration> expected = {540ms, 1080ms, 1620ms, 2160ms};
  EXPECT_EQ(discoveryEnds, expected);
  EXPECT_EQ(listings() - before, expected.size());
  EXPECT_EQ(job.progress().stage, JobStage::Checking) << "the transfer's own checks come next";
  stepUntil(job, [] { return false; });
  EXPECT_TRUE(job.result().ok()) << job.result().message;
}

TEST_F(Job, StopDuringTheWaitTakesEffectAtOnceWithoutWaitingForTheNextDiscovery) {
  sim::BoardConfig config;
  // Long enough that the board is still away after the two discoveries the test lets pass.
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

TEST_F(Job, BoardThatRefusesTheLoaderCommandAndNeverRestartsIsSaidSo) {
  struct Case {
    const char* name;
    LoaderBehaviour behaviour;
    bool requestFails;
    Clock::Duration returnDelay;
    bool withoutRestart;
    bool inLoader;
  };
  // Only the first case earns the note, as it needs both a refused command and a board that never
  // left. In the last case the board is back after 100 ms, before the first scan at 500 ms, so
  // every scan sees it on the bus; its restart must be recognised all the same.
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
    // A successful update with nothing to remark on carries no message at all.
    if (!c.withoutRestart) {
      EXPECT_TRUE(r.message.empty()) << r.message;
    }
  }
}

TEST_F(Job, NoteOfABoardThatNeverRestartedStaysWhenTheTransferThenFails) {
  sim::BoardConfig config;
  config.loaderBehaviour = LoaderBehaviour::Ignore;
  config.loaderRequestReportsFailure = true;
  auto& board = addOpenBoard(config);
  writeImage();
  // A board that ignores the command never reappears, so its report count runs on: the loader
  // command is 1, the first record 2 and the second record 3. That leaves one record sent and
  // makes record 2 the one that fails.
  board.failReport = 3;  // the loader command was the first since it appeared
  const UpdateResult r = upgrade();
  EXPECT_EQ(r.status, UpdateStatus::ReportFailed);
  EXPECT_EQ(r.sent, 1u);
  EXPECT_EQ(r.failure.error, ApiError::Refused);
  EXPECT_EQ(r.loaderReport->error, ApiError::Io) << "neither result overwrites the other";
  EXPECT_NE(r.message.find("Record 2 of 5 was not taken"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("without restarting"), std::string::npos) << r.message;
}

TEST_F(Job, ImageCheckedBeforeTheBoardIsTouchedIsTheOneSentWhenReplacedDuringTheWait) {
  auto& board = addOpenBoard();
  const auto checked = writeImage();
  UpgradeJob job = upgradeJob();
  stepUntil(job, [&] { return job.progress().stage == JobStage::Waiting; });
  // Another file put in its place, as an editor or a copy would do.
  const auto other = test::bytesOfSize(7 * ImageRecordSize, 9);
  images.write("replacement", other);
  // The rename gives the name to a new file, while the checked one lives on for as long as the job
  // holds it open. Writing into the old file instead would have changed the very image that was
  // checked.
  std::filesystem::rename(images.path() / "replacement", images.path() / PrimaryImageName);
  stepUntil(job, [] { return false; });
  EXPECT_TRUE(job.result().ok()) << job.result().message;
  EXPECT_EQ(board.receivedImage(), checked);
}

TEST_F(Job, WithoutABoardTheFirstStepEndsTheJobAndTouchesNothing) {
  writeImage();
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade);
    std::unique_ptr<UpdateJob> job;
    if (upgrade)
      job = std::make_unique<UpgradeJob>(platform, state, accepted, choice(), clock);
    else
      job = std::make_unique<TransferJob>(state, accepted, choice());
    EXPECT_EQ(job->step().next, Step::Next::Ended);
    EXPECT_EQ(job->result().status, UpdateStatus::NoDevice);
    // Neither job looks for a board by itself, not even by listing the bus. A scan has to fill
    // state before a job is started.
    EXPECT_TRUE(platform.calls().empty());
  }
}

// Two boards told to restart together come back in the opposite order, with one serial number in
// their loader: each job's wait, held to its board's port, takes its own board, which then holds
// its own image (the two are of products that take different images).
TEST_F(Job, WaitsHeldToTheirPortsEachTakeTheirOwnBoard) {
  const auto primary = test::bytesOfSize(Records * ImageRecordSize);
  const auto alternate = test::bytesOfSize(2 * Records * ImageRecordSize);
  images.write(PrimaryImageName, primary);
  images.write(AlternateImageName, alternate);
  // The slow board is listed first but returns last. As both show the same serial number in their
  // loader, neither order nor serial number can tell a job which board is its own.
  sim::BoardConfig slowConfig, quickConfig;
  slowConfig.returnDelay = 3s;
  quickConfig.returnDelay = 1s;
  quickConfig.identity.productId = accepted.AlternateImageProductId;
  for (auto* c : {&slowConfig, &quickConfig}) c->loaderSerialNumber = u"LOADER";
  auto& slow = platform.addBoard(slowConfig);
  auto& quick = platform.addBoard(quickConfig);

  // Each job works on a state of its own. The array is declared before the jobs and so outlives
  // them.
  DeviceState states[2];
  std::vector<std::unique_ptr<UpgradeJob>> jobs;
  for (int k = 0; k < 2; ++k) {
    const std::string port = (k == 0 ? slow : quick).port();
    // Without the port, both scans would take the first board listed.
    ASSERT_TRUE(FindTheHid(platform, states[k], accepted, {}, port));
    UpgradeOptions options;
    options.waitPort = port;
    jobs.push_back(std::make_unique<UpgradeJob>(platform, states[k], accepted, choice(), clock,
                                                options));
  }
  // Both jobs stepped in turn; the clock moves on to the earlier of their wake times.
  while (!jobs[0]->ended() || !jobs[1]->ended()) {
    // Stays empty when neither job asks to wait, and then the clock stands still for that round. A
    // job that has already ended can still be stepped without effect.
    std::optional<Clock::Duration> wake;
    for (auto& job : jobs) {
      const Step step = job->step();
      if (step.next == Step::Next::WaitUntil) wake = std::min(wake.value_or(step.at), step.at);
    }
    // The wake time may already have passed, and the clock is only ever moved forward.
    if (wake && *wake > clock.now()) clock.advance(*wake - clock.now());
  }

  for (auto& job : jobs) EXPECT_EQ(job->result().status, UpdateStatus::Done);
  // The images are 5 and 10 records long, so boards taken by the wrong job would show by size
  // alone.
  EXPECT_EQ(slow.receivedImage(), primary);
  EXPECT_EQ(quick.receivedImage(), alternate);
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

}  // namespace
}  // namespace hidfw
