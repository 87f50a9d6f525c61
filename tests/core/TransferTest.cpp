// Streaming an image to the open board: what the board receives, step by step and through the
// command line's loop, and what happens when anything goes wrong.

#include <gtest/gtest.h>

#include <utility>

#include "TestSupport.h"

namespace hidfw {
namespace {

using sim::CallKind;

constexpr std::size_t Records = 5;

class Transfer : public ::testing::Test, protected test::BoardFixture {
 protected:
  sim::SimulatedBoard& addBoard(std::uint16_t payload = 64,
                                std::uint16_t productId = config::AcceptedProductIds[0]) {
    sim::BoardConfig c;
    c.identity.productId = productId;
    c.identity.reportDescriptor = sim::vendorFeatureDescriptor(payload);
    auto& b = addOpenBoard(c);
    EXPECT_TRUE(state.deviceFound);
    return b;
  }
  std::filesystem::path writeImage(std::size_t size, const char* name = PrimaryImageName) {
    m_written = test::bytesOfSize(size);
    return images.write(name, m_written);
  }
  std::vector<std::uint8_t> m_written;
};
TEST_F(Transfer, ImageSizesSendEveryWholeRecordOrAreRefusedBeforeTheFirstReport) {
  struct Case {
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {{0, false},  {39, false},  {40, true},          {80, true},
                        {81, false}, {4000, true}, {32767 * 40, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::BoardFixture f;
    auto& board = f.addOpenBoard();
    ASSERT_TRUE(f.state.deviceFound);
    const auto bytes = test::bytesOfSize(c.size);
    f.images.write(PrimaryImageName, bytes);

    const UpdateResult r = f.load();
    if (c.accepted) {
      EXPECT_EQ(r.status, UpdateStatus::Done) << r.message;
      EXPECT_EQ(board.reports().size(), c.size / 40);
      EXPECT_EQ(board.receivedImage(), bytes);
    } else {
      EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
      EXPECT_NE(r.message.find(std::to_string(c.size) + " bytes"), std::string::npos) << r.message;
      EXPECT_NE(r.message.find("multiple of 40"), std::string::npos) << r.message;
      EXPECT_TRUE(board.reports().empty());
      EXPECT_TRUE(f.state.isOpen()) << "the board stays open for another try";
    }
  }
}

TEST_F(Transfer, EveryReportIsTheFullLengthWithReportIdZeroTheRecordAndZeros) {
  auto& board = addBoard(64);  // feature reports of 65 bytes
  writeImage(5 * 40);
  ASSERT_TRUE(load().ok());

  const auto reports = reportsOf(board);
  ASSERT_EQ(reports.size(), 5u);
  for (std::size_t n = 0; n < reports.size(); ++n) {
    const auto& report = reports[n];
    ASSERT_EQ(report.size(), 65u);
    EXPECT_EQ(report[0], 0);
    // For n = 2, report bytes 1 to 40 must equal file offsets 80 to 119. The 24 bytes left, 41 to
    // 64, are padding.
    EXPECT_TRUE(std::equal(report.begin() + 1, report.begin() + 41, m_written.begin() + 40 * long(n)))
        << "report " << n + 1 << " carries file offsets " << 40 * n << " to " << 40 * n + 39;
    EXPECT_TRUE(std::all_of(report.begin() + 41, report.end(), [](auto b) { return b == 0; }));
  }
}

TEST_F(Transfer, SuccessClosesTheReportDeviceThenTheStringDevice) {
  addBoard();
  writeImage(80);
  const sim::HandleId device = platform.idOf(*state.board.reportDevice()),
                     overlapped = platform.idOf(*state.board.stringDevice());
  ASSERT_TRUE(load().ok());
  std::vector<sim::HandleId> closed;
  for (const auto& c : platform.calls())
    if (c.kind == CallKind::Close) closed.push_back(c.handle);
  EXPECT_EQ(closed, (std::vector<sim::HandleId>{device, overlapped}));
  state.board = {};  // as the window does when it closes
  EXPECT_EQ(platform.staleHandleUses(), 0u);
}

TEST_F(Transfer, ProgressReachesTheEndAfterTheLastReport) {
  addBoard();
  writeImage(3 * 40);
  ASSERT_TRUE(load().ok());
  EXPECT_EQ(listener.started, (std::vector<std::size_t>{3}));
  const std::vector<std::pair<std::size_t, std::size_t>> expected = {{1, 3}, {2, 3}, {3, 3}};
  EXPECT_EQ(listener.progress, expected);
}

TEST_F(Transfer, AlternateProductGetsTheAlternateImageAndAMissingOneIsNotCreated) {
  auto& board = addBoard(64, accepted.AlternateImageProductId);
  writeImage(80, PrimaryImageName);  // only the other image exists

  const UpdateResult r = load();
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  const auto expectedPath = std::filesystem::absolute(images.path() / AlternateImageName);
  EXPECT_EQ(r.image, expectedPath);
  EXPECT_NE(r.message.find(expectedPath.string()), std::string::npos) << r.message;
  // A failed load must not leave an empty file behind, which a later try would find in place of a
  // missing one.
  EXPECT_FALSE(std::filesystem::exists(expectedPath));
  EXPECT_TRUE(board.reports().empty());
  EXPECT_TRUE(state.isOpen());

  writeImage(120, AlternateImageName);  // put it in place and try again
  EXPECT_TRUE(load().ok());
  // `m_written` now holds the 120-byte alternate image, so this also shows that the 80-byte
  // primary image was not sent.
  EXPECT_EQ(board.receivedImage(), m_written);
}

TEST_F(Transfer, ImageThatIsNotARegularFileIsRefused) {
  auto& board = addBoard();
  // A folder with the image's name passes a plain existence check, so the load has to look at the
  // kind of entry.
  std::filesystem::create_directory(images.path() / PrimaryImageName);
  const UpdateResult r = load();
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  EXPECT_NE(r.message.find("not a regular file"), std::string::npos) << r.message;
  EXPECT_TRUE(board.reports().empty());
}

TEST_F(Transfer, FailedOrUnpluggedReportStopsAtOnceAndSaysWhichRecord) {
  struct Case {
    const char* name;
    bool unplug;
    ApiError error;
  };
  for (const Case& c : {Case{"refused", false, ApiError::Refused},
                        Case{"unplugged", true, ApiError::Disconnected}}) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    auto& board = f.addOpenBoard();
    ASSERT_TRUE(f.state.deviceFound);
    f.images.write(PrimaryImageName, test::bytesOfSize(10 * 40));
    if (c.unplug) board.unplugAfterReport = 3; else board.failReport = 4;

    const UpdateResult r = f.load();
    EXPECT_EQ(r.status, UpdateStatus::ReportFailed);
    EXPECT_EQ(r.failure.error, c.error);
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.board, BoardCondition::PartlyWritten);
    EXPECT_NE(r.message.find("Record 4 of 10"), std::string::npos) << r.message;
    EXPECT_EQ(f.platform.callCount(CallKind::Send), 4u) << "nothing goes out after the failure";
    EXPECT_EQ(f.listener.progress.size(), 3u);
    EXPECT_TRUE(f.state.isOpen()) << "left open for another try; the window closes it";
  }
}

// The listener is given the image the job checked and sends, whole however the transfer ended
// once it began. An image replaced on disk meanwhile changes nothing of it.
TEST_F(Transfer, ListenerIsGivenTheWholeImageTheJobChecked) {
  enum class Then { Nothing, RefuseFourth, StopAfterThird, ReplaceAfterFirst };
  const std::vector<Then> cases = {Then::Nothing, Then::RefuseFourth, Then::StopAfterThird,
                                   Then::ReplaceAfterFirst};
  for (const Then then : cases) {
    SCOPED_TRACE(static_cast<int>(then));
    test::BoardFixture f;
    auto& board = f.addOpenBoard();
    ASSERT_TRUE(f.state.deviceFound);
    const std::vector<std::uint8_t> bytes = test::bytesOfSize(300 * 40);
    const std::filesystem::path image = f.images.write(PrimaryImageName, bytes);
    if (then == Then::RefuseFourth) board.failReport = 4;
    if (then == Then::StopAfterThird) f.stop = [&] { return board.reports().size() == 3; };
    bool replaced = false;
    if (then == Then::ReplaceAfterFirst)
      f.listener.onRecord = [&] {
        if (std::exchange(replaced, true)) return;
        f.images.write("new.bin", test::bytesOfSize(20 * 40, 7));
        std::filesystem::rename(f.images.path() / "new.bin", image);
      };

    const UpdateResult r = f.load();

    EXPECT_EQ(r.status, then == Then::RefuseFourth     ? UpdateStatus::ReportFailed
                        : then == Then::StopAfterThird ? UpdateStatus::Stopped
                                                       : UpdateStatus::Done);
    EXPECT_EQ(f.listener.imageRead, bytes);
    if (then == Then::ReplaceAfterFirst) {
      EXPECT_EQ(board.receivedImage(), bytes);
    }
  }
}

TEST_F(Transfer, FeatureReportsTooShortOrOfUnknownLengthAreRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    const char* says;
  };
  const Case cases[] = {
      {"39-byte payload", sim::vendorFeatureDescriptor(39), "40 bytes long"},
      {"no feature report", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}, "unknown"},
      {"malformed descriptor", {0xA1}, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.identity.reportDescriptor = c.descriptor;
    auto& board = f.platform.addBoard(config);
    // Discovery must still accept such a board, as it is load() that refuses the length.
    ASSERT_TRUE(f.discover());
    f.images.write(PrimaryImageName, test::bytesOfSize(80));
    const UpdateResult r = f.load();
    EXPECT_EQ(r.status, UpdateStatus::ReportLengthInvalid);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    EXPECT_TRUE(board.reports().empty());
  }
}

TEST_F(Transfer, WithoutABoardNothingHappensAtAll) {
  const UpdateResult r = load();
  EXPECT_EQ(r.status, UpdateStatus::NoDevice);
  EXPECT_TRUE(std::filesystem::is_empty(images.path())) << "no file is created";
  EXPECT_TRUE(listener.started.empty());
}

TEST_F(Transfer, EachStepOfATransferSendsOneReportAndProgressCanBeRead) {
  auto& board = addOpenBoard();
  writeImage(Records * ImageRecordSize);
  TransferJob job(state, accepted, choice(), &listener);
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
  EXPECT_EQ(job.progress().stage, JobStage::Finishing);
  EXPECT_TRUE(state.isOpen()) << "closing is a step of its own";
  EXPECT_EQ(job.step().next, Step::Next::Ended);
  EXPECT_TRUE(job.result().ok());
  EXPECT_FALSE(state.isOpen());
  EXPECT_EQ(listener.progress.size(), Records) << "the listener heard every report";
}

TEST_F(Transfer, WithoutABoardTheFirstStepEndsTheJobAndTouchesNothing) {
  writeImage(Records * ImageRecordSize);
  for (const bool upgrade : {false, true}) {
    SCOPED_TRACE(upgrade);
    const std::unique_ptr<UpdateJob> job =
        upgrade ? UpgradeFirmware(request()) : LoadFirmware(request());
    EXPECT_EQ(job->step().next, Step::Next::Ended);
    EXPECT_EQ(job->result().status, UpdateStatus::NoDevice);
    EXPECT_TRUE(platform.calls().empty());
  }
}
}  // namespace
}  // namespace hidfw
