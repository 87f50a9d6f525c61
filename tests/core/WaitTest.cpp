// What the upgrade's wait sees of a board that restarts, and what it says when the board does not
// come back: the timeline of its stages, and a stale listing that is never the board back.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "TestSupport.h"
#include "update/Messages.h"

namespace hidfw {
namespace {

using namespace std::chrono_literals;
using sim::LoaderBehaviour;

std::vector<WaitStage> stagesOf(const test::RecordingListener& o) {
  std::vector<WaitStage> out;
  for (const auto& [stage, timeline] : o.waitStages) out.push_back(stage);
  return out;
}

// Each stage is reached at the look that sees it (the looks every 500 ms after the command), with
// its time since the command, and the result keeps them.
TEST(WaitTimeline, EachStageIsReachedAtTheLookThatSeesItWithItsTimeSinceTheCommand) {
  struct Case {
    const char* name;
    int failedOpens;
    std::vector<WaitStage> stages;
    Clock::Duration opened;
  };
  using S = WaitStage;
  const Case cases[] = {
      {"a board that restarts", 0, {S::Left, S::Appeared, S::Opened, S::FirstRecord}, 2000ms},
      {"its node not yet open to this user",
       2,
       {S::Left, S::Appeared, S::OpenFailed, S::OpenFailed, S::Opened, S::FirstRecord},
       3000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.leaveDelay = 20ms;
    config.returnDelay = 1500ms;
    config.loaderProductId = config::AcceptedProductIds[1];
    auto& board = f.addOpenBoard(config);
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    f.images.write(AlternateImageName, image);
    board.failOpen = ApiError::PermissionDenied;
    board.failOpenTimes = c.failedOpens;

    const UpdateResult r = f.upgrade();

    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(stagesOf(f.listener), c.stages);
    const WaitTimeline& t = r.timeline;
    EXPECT_EQ(t.left, 500ms);
    EXPECT_FALSE(t.leftByNotice);
    EXPECT_EQ(t.appeared, 2000ms);
    EXPECT_EQ(t.appearedAs.path, board.path());
    EXPECT_EQ(t.appearedAs.productId, config::AcceptedProductIds[1]);
    EXPECT_TRUE(t.appearedAccepted);
    EXPECT_EQ(t.openFailed.has_value(), c.failedOpens > 0);
    if (c.failedOpens) {
      EXPECT_EQ(t.openFailure.error, ApiError::PermissionDenied);
    }
    EXPECT_EQ(t.opened, c.opened);
    ASSERT_TRUE(t.firstRecord && t.ended);
    EXPECT_GE(*t.firstRecord, c.opened);
    EXPECT_GE(t.transferTime(), Clock::Duration::zero());
    EXPECT_EQ(*t.ended - *t.firstRecord, t.transferTime());
    EXPECT_EQ(backText(t), "The board was back " + millisecondsText(c.opened) +
                               " after the command to restart (it left after 500 ms).");
  }
}

// A returning board's node refuses the open (EACCES) for 700 ms after it appeared, as it does
// until udev has applied its access list: the open is tried again at the next notice or look, and
// the board taken as soon as it opens; one still refused when the wait runs out is said to have
// come back and not been opened, with the refusal. The looks every 500 ms go on meanwhile.
TEST(WaitTimeline, AnOpenRefusedRightAfterTheNodeAppearedIsTriedAgainAtTheNextNoticeOrLook) {
  struct Case {
    const char* name;
    Clock::Duration refusedFor;
    bool accessNotice;
    std::optional<Clock::Duration> opened;  // nullopt: the wait runs out
    std::vector<Clock::Duration> looks;     // after the command, to the one that opened it
  };
  const Case cases[] = {
      {"udev's own notice once it applied the access list", 700ms, true, 2220ms,
       {20ms, 500ms, 1000ms, 1500ms, 1520ms, 2000ms, 2220ms}},
      {"the mode changed by hand, without a notice", 700ms, false, 2500ms,
       {20ms, 500ms, 1000ms, 1500ms, 1520ms, 2000ms, 2500ms}},
      {"refused past the end of the wait", 10s, true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.leaveDelay = 20ms;
    config.returnDelay = 1500ms;
    config.loaderOpenRefusedFor = c.refusedFor;
    config.accessNotice = c.accessNotice;
    auto& board = f.addOpenBoard(config);
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    UpgradeOptions options;
    options.waitTimeout = 5s;
    const std::unique_ptr<UpdateJob> job = makeJob(UpdateFlow::Upgrade, f.request(options));
    const std::unique_ptr<DeviceChanges> changes = f.platform.watchChanges();

    const UpdateResult r = runJob(*job, f.clock, {}, changes.get());

    const WaitTimeline& t = r.timeline;
    EXPECT_EQ(t.appeared, 1520ms);
    ASSERT_TRUE(t.openFailed.has_value());
    EXPECT_EQ(t.openFailure.error, ApiError::PermissionDenied);
    EXPECT_EQ(t.openFailure.systemError, 13);
    EXPECT_EQ(t.opened, c.opened);
    if (c.opened) {
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_EQ(board.receivedImage(), image);
      EXPECT_EQ(test::listingsAfterClose(f.platform), c.looks);
      EXPECT_LT(*t.openFailed, *c.opened);
    } else {
      EXPECT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
      EXPECT_EQ(t.reached(), WaitTimeline::Reached::NotOpened);
      ASSERT_TRUE(r.lastUnopened.has_value());
      EXPECT_EQ(r.lastUnopened->error, ApiError::PermissionDenied);
      EXPECT_NE(r.message.find("could not be opened"), std::string::npos) << r.message;
      EXPECT_TRUE(board.receivedImage().empty());
    }
    EXPECT_EQ(f.platform.openHandleCount(), 0u);
  }
}

// A wait that runs out names the last stage it reached, with its time, and what to look at; it
// says that something came back on the board's port only when it was held to one (a system that
// names no port has the wait look on every port). "{port}" stands for those words.
TEST(WaitTimeline, AWaitThatRunsOutNamesTheLastStageReachedAndItsAdvice) {
  struct Case {
    const char* name;
    std::function<void(sim::BoardConfig&)> setUp;
    std::optional<ApiError> failOpen;
    WaitTimeline::Reached reached;
    std::vector<std::string> said;
  };
  using R = WaitTimeline::Reached;
  const Case cases[] = {
      {"it never left, and its interface does not answer",
       [](sim::BoardConfig& c) { c.loaderBehaviour = LoaderBehaviour::Ignore; },
       ApiError::Io,
       R::NeverLeft,
       {"never left the bus", "may not have taken the command", "a load sends the image"}},
      {"it left and nothing came back",
       [](sim::BoardConfig& c) { c.loaderBehaviour = LoaderBehaviour::NeverReturn; },
       std::nullopt,
       R::Left,
       {"left the bus 500 ms after the command", "nothing came back{port}: check", "power",
        "cable"}},
      {"it came back under IDs not accepted",
       [](sim::BoardConfig& c) { c.loaderProductId = 0x7F31; },
       std::nullopt,
       R::AppearedNotAccepted,
       {"came back{port} 2000 ms after the command as 1209:7F31",
        "not among the accepted IDs", "HIDFW_ACCEPTED_PRODUCT_IDS"}},
      {"it came back and could not be opened", [](sim::BoardConfig&) {},
       ApiError::PermissionDenied, R::NotOpened,
       {"came back", "after the command but could not be opened", "permission denied"}},
  };
  for (const Case& c : cases) {
    for (const bool heldToPort : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (heldToPort ? ", on its port" : ", no port named"));
      test::BoardFixture f;
      sim::BoardConfig config;
      config.returnDelay = 1500ms;
      config.port = "usb-1-2";
      config.portUnknown = !heldToPort;
      c.setUp(config);
      auto& board = f.addOpenBoard(config);
      f.images.write(PrimaryImageName, test::bytesOfSize(4 * ImageRecordSize));
      if (c.failOpen) board.failOpen = *c.failOpen;
      UpgradeOptions options;
      options.waitTimeout = 5s;
      if (heldToPort) options.waitPort = config.port;  // as the command line holds the wait

      const UpdateResult r = f.upgrade(options);

      ASSERT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
      EXPECT_EQ(r.timeline.reached(), c.reached);
      EXPECT_NE(r.message.find("did not come back within 5.0 s"), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find("on its port") != std::string::npos,
                heldToPort && (c.reached == R::Left || c.reached == R::AppearedNotAccepted))
          << r.message;
      for (std::string words : c.said) {
        if (const auto at = words.find("{port}"); at != std::string::npos)
          words.replace(at, 6, heldToPort ? " on its port" : "");
        EXPECT_NE(r.message.find(words), std::string::npos) << words << "\n" << r.message;
      }
    }
  }
}

// The system goes on listing the old interface of a board that restarted (as Windows may while it
// handles another board) for longer than the settle time, and the board comes back under a new
// path: the old interface, taken after the settle time as the board that never left, fails its
// first record as gone; the wait goes back to looking and takes the board back, which gets the
// whole image once. Nothing about the interface that failed reaches the listener, and the words
// neither say that the board did not restart nor name the old interface.
TEST(WaitTimeline, AStaleInterfaceIsNeverTheBoardBack) {
  struct Case {
    const char* name;
    Clock::Duration returnDelay;  // after it left
  };
  const Case cases[] = {
      {"back before the settle time", 1500ms},
      {"back after the settle time", 4500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.staleListing = 6s;
    config.returnDelay = c.returnDelay;
    config.loaderRequestReportsFailure = true;
    auto& board = f.addOpenBoard(config);
    const std::string oldPath = board.path();
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);

    const UpdateResult r = f.upgrade();

    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_NE(board.path(), oldPath);
    EXPECT_EQ(f.state.interfacePath, board.path()) << "the interface the image went to";
    EXPECT_EQ(board.receivedImage(), image);
    EXPECT_FALSE(r.foundAgainWithoutRestart);
    EXPECT_EQ(r.message.find("without restarting"), std::string::npos) << r.message;
    EXPECT_EQ(f.listener.started, std::vector<std::size_t>{4});
    EXPECT_EQ(f.listener.imageRead, image) << "the image passed on once";
    for (const auto& [stage, timeline] : f.listener.waitStages) {
      if (stage == WaitStage::Appeared) {
        EXPECT_NE(timeline.appearedAs.path, oldPath);
      }
    }
    EXPECT_GE(*r.timeline.opened, 3s);
    EXPECT_EQ(f.platform.openHandleCount(), 0u);
  }
}

// A board that never left and takes its records on the same interface still shows that it did not
// restart; one whose first record is refused (not gone) is no stale listing, and fails there.
TEST(WaitTimeline, OnlyABoardThatTookRecordsOnTheSameInterfaceIsSaidNotToHaveRestarted) {
  struct Case {
    const char* name;
    std::optional<std::size_t> failReport;
    bool ok;
    bool withoutRestart;
  };
  const Case cases[] = {
      {"it takes the image", std::nullopt, true, true},
      {"it refuses the first record", 2, false, false},
      {"it refuses the third record", 4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.loaderBehaviour = LoaderBehaviour::Ignore;
    config.loaderRequestReportsFailure = true;
    auto& board = f.addOpenBoard(config);
    board.failReport = c.failReport;  // counted from the loader command
    f.images.write(PrimaryImageName, test::bytesOfSize(4 * ImageRecordSize));

    const UpdateResult r = f.upgrade();

    EXPECT_EQ(r.ok(), c.ok) << r.message;
    if (!c.ok) {
      EXPECT_EQ(r.status, UpdateStatus::ReportFailed);
    }
    EXPECT_EQ(r.foundAgainWithoutRestart, c.withoutRestart);
    EXPECT_EQ(r.message.find("without restarting") != std::string::npos, c.withoutRestart)
        << r.message;
  }
}

// Which board the wait takes back when it knows the serial number the board gave before its
// command. Board A restarts on its port; in the swap cases it is pulled 300 ms after the command,
// while it restarts, and board B, in its normal mode, is put on the same port. A board that gives
// the product ID, version and report length A had with another serial number is another board:
// said once, sent nothing, and A did not come back. A loader shows itself by any of those, by A's
// serial number, or by giving none; without a serial number of its own, A is told by its port.
TEST(WaitTimeline, OnlyTheBoardThatLeftIsTakenBack) {
  enum class Taken { A, B, Neither };
  struct Case {
    const char* name;
    std::u16string serial;  // A's, before its command
    std::function<void(sim::BoardConfig&)> loader;  // A's loader, when A is not pulled
    std::optional<std::u16string> swappedIn;        // B's serial, when A is pulled for B
    Taken taken;
  };
  const auto loaderSerial = [](sim::BoardConfig& c) { c.loaderSerialNumber = u"LOADER"; };
  const Case cases[] = {
      {"another board of its kind put on its port", u"A-W", {}, u"B-W", Taken::Neither},
      {"its loader, with its serial number", u"A-W", [](sim::BoardConfig&) {}, {}, Taken::A},
      {"its loader, with no serial number", u"A-W",
       [](sim::BoardConfig& c) { c.loaderSerialNumber = u""; }, {}, Taken::A},
      {"its loader, with a serial number and reports of its own", u"A-W",
       [&](sim::BoardConfig& c) {
         loaderSerial(c);
         c.loaderReportDescriptor = sim::vendorFeatureDescriptor(100);
       },
       {}, Taken::A},
      {"its loader, with a serial number and a product ID of its own", u"A-W",
       [&](sim::BoardConfig& c) {
         loaderSerial(c);
         c.loaderProductId = config::AlternateImageProductId;
       },
       {}, Taken::A},
      {"its loader, with a serial number of its own and nothing else", u"A-W", loaderSerial, {},
       Taken::Neither},
      {"without serial numbers, another board on its port", u"", {}, u"", Taken::B},
      {"without a serial number, another board that gives one", u"", {}, u"B-W",
       Taken::Neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::BoardFixture f;
    sim::BoardConfig config;
    config.port = "bench-1";
    config.identity.serialNumber = c.serial;
    if (c.loader) c.loader(config);
    auto& a = f.addOpenBoard(config);
    const auto image = test::bytesOfSize(4 * ImageRecordSize);
    f.images.write(PrimaryImageName, image);
    f.images.write(AlternateImageName, image);
    UpgradeOptions options;
    options.waitPort = config.port;
    options.serialNumber = std::string(c.serial.begin(), c.serial.end());
    options.waitTimeout = 3s;
    const std::unique_ptr<UpdateJob> job = UpgradeFirmware(f.request(options));
    f.stepUntil(*job, [&] { return job->progress().stage == JobStage::Waiting; });
    sim::SimulatedBoard* b = nullptr;
    if (c.swappedIn) {
      f.clock.advance(300ms);
      a.unplug();
      sim::BoardConfig other;
      other.port = config.port;
      other.identity.serialNumber = *c.swappedIn;
      b = &f.platform.addBoard(other);
    }
    f.stepUntil(*job, [] { return false; });
    const UpdateResult& r = job->result();

    EXPECT_EQ(r.ok(), c.taken != Taken::Neither) << r.message;
    EXPECT_EQ(a.receivedImage(), c.taken == Taken::A ? image : std::vector<std::uint8_t>{});
    EXPECT_EQ(a.reports().size(), c.taken == Taken::A ? 5u : 1u) << "the loader command";
    if (b) {
      EXPECT_EQ(b->receivedImage(), c.taken == Taken::B ? image : std::vector<std::uint8_t>{});
    }
    const auto others = std::count_if(f.listener.waitStages.begin(), f.listener.waitStages.end(),
                                      [](const auto& s) { return s.first == WaitStage::OtherBoard; });
    if (c.taken != Taken::Neither) {
      EXPECT_EQ(others, 0);
      continue;
    }
    EXPECT_EQ(others, 1) << "said once, though it stays there to the end of the wait";
    EXPECT_EQ(r.status, UpdateStatus::BoardDidNotReturn);
    EXPECT_EQ(r.timeline.reached(), WaitTimeline::Reached::OtherBoard);
    const std::string found = c.swappedIn ? "B-W" : "LOADER";
    EXPECT_EQ(r.timeline.otherBoardSerial, found);
    EXPECT_NE(r.message.find("did not come back"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("serial " + found + "): it has the IDs, version and report length "
                             "this board had before its restart and another serial number, so "
                             "it is another board and was not taken; nothing was sent to it."),
              std::string::npos)
        << r.message;
  }
}

}  // namespace
}  // namespace hidfw
