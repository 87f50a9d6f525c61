// A scenario's timeline applied on a manual clock as the platform is used: boards appear and leave
// when the file says, with the notices a real system gives, and refuse the report it names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "device/Clock.h"
#include "hidfw/BuildConfig.h"
#include "sim/Scenario.h"
#include "sim/SimulatedPlatform.h"
#include "sim/Simulation.h"
#include "update/FirmwareImage.h"

namespace hidfw {
namespace {

using std::chrono::milliseconds;

// Scenario text is parsed, applied to a simulated platform, and then played out by moving a manual
// clock, by hand or through the change watcher's waitFor, so no real time needs to pass. The
// fixture shares one clock, one platform and one watcher: start() must run first, then a test
// sends reports, waits for notices and compares the listing and the time with what the JSON asked
// for. Two further tests leave the fixture: one drives whole Simulation objects through thousands
// of calls, the other reads the example files from disk.
sim::Scenario parsed(const std::string& text) {
  std::string error;
  std::optional<sim::Scenario> scenario = sim::parseScenario(text, ".", error);
  EXPECT_TRUE(scenario) << error;
  // A failed parse is a non-fatal failure here, because a function that returns a value cannot use
  // ASSERT. The empty scenario avoids reading an optional that holds nothing.
  return scenario.value_or(sim::Scenario{});
}

class ScenarioTest : public ::testing::Test {
 protected:
  // The watcher is created after the scenario is applied, so the notices a test counts start from
  // boards already in place. Call this before opened() or changes, which is null until then.
  void start(const std::string& text) {
    sim::applyScenario(parsed(text), platform);
    changes = platform.watchChanges();
  }

  // "serial@port" for each interface listed, in the listing's order.
  std::vector<std::string> listed() {
    std::vector<HidInterfaceInfo> interfaces;
    EXPECT_TRUE(platform.listInterfaces(interfaces).ok());
    std::vector<std::string> text;
    // The listing gives no serial number, so each interface is matched by path to a board that is
    // present. The outer loop keeps the listing's order, and an interface that matches no board
    // adds nothing.
    for (const HidInterfaceInfo& i : interfaces)
      for (std::size_t b = 0; b < platform.boardCount(); ++b)
        if (platform.board(b).present() && platform.board(b).path() == i.path) {
          // Each UTF-16 unit is narrowed to one char, which keeps the text intact for ASCII
          // serials such as those used here.
          const std::u16string& serial = platform.board(b).identity().serialNumber;
          text.push_back(std::string(serial.begin(), serial.end()) + "@" + i.port);
        }
    return text;
  }

  // The index is the board's place in the file's "boards" list: A is 0 and B is 1.
  std::unique_ptr<HidDevice> opened(std::size_t board) {
    std::unique_ptr<HidDevice> device;
    EXPECT_TRUE(platform.open(platform.board(board).path(), OpenMode::Blocking, device).ok());
    return device;
  }

  static std::vector<std::uint8_t> loaderCommand() {
    // Byte 0 stays zero and the signature starts at byte 1, so the 65 bytes are one leading byte
    // and 64 of payload. Bytes after the signature stay zero.
    std::vector<std::uint8_t> report(65, 0);
    std::copy(config::LoaderSignature.begin(), config::LoaderSignature.end(), report.begin() + 1);
    return report;
  }

  // The order of these members matters: the platform is built on the clock, and the watcher comes
  // from the platform. They are destroyed in reverse, so the watcher goes first and the clock
  // last.
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  std::unique_ptr<DeviceChanges> changes;
};

// The text stops inside the "timeline" array: a test appends its events and the closing "]}". B
// starts unplugged, so the port it shares with A has one board at the start.
constexpr const char* TwoBoardsOnOnePort = R"({"schema": 1, "boards": [
    {"name": "A", "serial": "0001", "port": "1-1"},
    {"name": "B", "serial": "0002", "port": "1-1", "plugged": false}],
  "timeline": [)";

TEST_F(ScenarioTest, SwapDuringTheLoaderWaitHappensAfterTheLoaderCommandWithNotices) {
  start(std::string(TwoBoardsOnOnePort) +
        R"({"swap": "A", "with": "B", "after": "loaderCommand", "atMs": 300}]})");
  clock.advance(milliseconds(5000));  // the anchor is the command, not the start
  EXPECT_EQ(listed(), std::vector<std::string>{"0001@1-1"});

  // The handle is a temporary that closes at the end of this statement. The restart and the swap
  // go on without it.
  ASSERT_TRUE(opened(0)->sendFeatureReport(loaderCommand()).ok());
  const Clock::Duration sent = clock.now();
  // waitFor moves the manual clock just as far as the next notice, which is why the time can be
  // compared exactly: 20 ms, not the 1000 allowed.
  EXPECT_TRUE(changes->waitFor(milliseconds(1000)));  // A leaves for its restart
  EXPECT_EQ(clock.now() - sent, milliseconds(20));
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_TRUE(changes->waitFor(milliseconds(1000)));  // B is put on the port
  EXPECT_EQ(clock.now() - sent, milliseconds(300));
  EXPECT_EQ(listed(), std::vector<std::string>{"0002@1-1"});
  // The command went to A, so B must arrive in its normal mode although it takes over the same
  // port.
  EXPECT_FALSE(platform.board(1).inLoader());
  // A was pulled in the middle of its restart: it never comes back.
  EXPECT_FALSE(changes->waitFor(milliseconds(5000)));
  EXPECT_EQ(listed(), std::vector<std::string>{"0002@1-1"});
  EXPECT_EQ(platform.board(0).loaderCommands(), 1u);
}

TEST_F(ScenarioTest, SwapAfterTheLastRecordLeavesThePortEmptyForItsGap) {
  start(std::string(TwoBoardsOnOnePort) +
        R"({"swap": "A", "with": "B", "after": "records", "records": 2, "atMs": 100,
            "gapMs": 1500}]})");
  const auto device = opened(0);
  const std::vector<std::uint8_t> record(65, 7);
  ASSERT_TRUE(device->sendFeatureReport(record).ok());
  // One record of the two has been taken, so the swap is not armed yet: a full second, ten times
  // "atMs", changes nothing.
  clock.advance(milliseconds(1000));
  EXPECT_EQ(listed(), std::vector<std::string>{"0001@1-1"});
  ASSERT_TRUE(device->sendFeatureReport(record).ok());
  const Clock::Duration last = clock.now();

  // 99 ms and then 1 ms check both sides of the 100 ms limit, counted from the second record.
  clock.advance(milliseconds(99));
  EXPECT_EQ(listed(), std::vector<std::string>{"0001@1-1"});
  clock.advance(milliseconds(1));
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_FALSE(device->sendFeatureReport(record).ok());  // a handle on the pulled board is dead
  EXPECT_TRUE(changes->waitFor(milliseconds(5000)));  // the pull's notice, given at once
  // The pull's notice was already waiting, so the wait returned without moving the clock.
  EXPECT_EQ(clock.now() - last, milliseconds(100));
  EXPECT_TRUE(changes->waitFor(milliseconds(5000)));
  // The gap is added to the pull's time: 100 + 1500 = 1600 ms after the last record.
  EXPECT_EQ(clock.now() - last, milliseconds(1600));
  EXPECT_EQ(listed(), std::vector<std::string>{"0002@1-1"});
}

TEST_F(ScenarioTest, TimesFromTheStartAndFromALeave) {
  start(std::string(TwoBoardsOnOnePort) +
        R"({"unplug": "A", "atMs": 400},
           {"plug": "B", "after": "left", "of": "A", "atMs": 250},
           {"plug": "A", "after": "left", "of": "B", "atMs": 0},
           {"unplug": "B", "atMs": 2000}]})");
  // The loop ends once 10 seconds pass with no notice, longer than the widest gap between events
  // here.
  std::vector<Clock::Duration> noticed;
  while (changes->waitFor(milliseconds(10000))) noticed.push_back(clock.now());
  // A leaves at 400, and B arrives 250 ms later at 650. At 2000 B leaves and A returns with a
  // delay of 0, so four events give three notices.
  EXPECT_EQ(noticed, (std::vector<Clock::Duration>{milliseconds(400), milliseconds(650),
                                                   milliseconds(2000)}));
  // B's leave brought A back at once, in its normal mode.
  EXPECT_EQ(listed(), std::vector<std::string>{"0001@1-1"});
  EXPECT_FALSE(platform.board(0).inLoader());
}

TEST_F(ScenarioTest, BoardRefusesTheReportTheFileNames) {
  start(R"({"schema": 1, "boards": [{"name": "A", "refuseReport": 3}]})");
  const auto device = opened(0);
  const std::vector<std::uint8_t> record(65, 1);
  std::vector<bool> taken;
  for (int i = 0; i < 4; ++i) taken.push_back(device->sendFeatureReport(record).ok());
  // "refuseReport" counts from 1, so 3 is the third report, at index 2. The refusal is for that
  // report alone: the fourth is taken on the same handle.
  EXPECT_EQ(taken, (std::vector<bool>{true, true, false, true}));
  const auto& reports = platform.board(0).reports();
  // The refused report is kept in the board's list too, marked as not accepted, hence four entries
  // for three taken.
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_FALSE(reports[2].accepted);
}

TEST_F(ScenarioTest, BoardsTakeTheirIdentityAndLoaderFromTheFile) {
  start(R"({"schema": 1, "boards": [{"name": "A", "serial": "0042", "port": "2-1",
      "productId": "0001", "version": "0203", "restartMs": 6000, "loaderProductId": "0002",
      "loaderSerial": "L42", "reportLatencyMs": 3}]})");
  const sim::BoardConfig& c = platform.board(0).config();
  // The file's version and product id strings are read as hexadecimal: "0203" becomes 0x0203.
  EXPECT_EQ(c.identity.versionNumber, 0x0203);
  EXPECT_EQ(c.reportLatency, milliseconds(3));
  ASSERT_TRUE(opened(0)->sendFeatureReport(loaderCommand()).ok());
  EXPECT_TRUE(changes->waitFor(milliseconds(1000)));
  // The restart time runs from the leave that the wait above returned at: 5999 ms bring nothing,
  // and one more makes the 6000 of "restartMs".
  EXPECT_FALSE(changes->waitFor(milliseconds(5999)));
  EXPECT_TRUE(changes->waitFor(milliseconds(1)));
  EXPECT_TRUE(platform.board(0).inLoader());
  EXPECT_EQ(platform.board(0).identity().productId, 0x0002);
  EXPECT_EQ(platform.board(0).identity().serialNumber, u"L42");
  EXPECT_EQ(listed(), std::vector<std::string>{"L42@2-1"});
}

// The programs' simulation may watch its boards for days: however often it is listed and opened,
// its platform keeps no call, and each board's summary and "received" entry still say what it
// took.
TEST(SimulationOverALongRun, KeepsNoCallButWhatItsBoardsReceived) {
  constexpr std::size_t Records = 3;
  const test::TempFolder folder;
  const std::filesystem::path received = folder.path() / "received.json";
  // Both ways to build a simulation are covered, from a plain board count and from a scenario,
  // with the same number of records and two boards. The received file is set for the scenario
  // alone.
  const auto made = [&](bool fromScenario) {
    if (!fromScenario) return std::make_unique<sim::Simulation>(Records, 2);
    sim::Scenario scenario = parsed(R"({"schema": 1, "boards": [{"name": "A", "serial": "0001"},
                                        {"name": "B", "serial": "0002"}]})");
    scenario.imageRecords = Records;
    scenario.receivedFile = received;
    return std::make_unique<sim::Simulation>(scenario);
  };
  for (const bool fromScenario : {false, true}) {
    SCOPED_TRACE(fromScenario ? "a scenario's" : "--simulate=2");
    const std::unique_ptr<sim::Simulation> simulation = made(fromScenario);
    ASSERT_TRUE(simulation->imageFiles().ok());
    sim::SimulatedPlatform& platform = simulation->platform();
    constexpr std::size_t Listings = 2000;
    for (std::size_t i = 0; i < Listings; ++i) {
      std::vector<HidInterfaceInfo> interfaces;
      ASSERT_TRUE(platform.listInterfaces(interfaces).ok());
      ASSERT_EQ(interfaces.size(), 2u);
      std::unique_ptr<HidDevice> device;
      // The index alternates between the two boards, so each is opened 1000 times. The handle
      // closes at the end of each round.
      ASSERT_TRUE(platform.open(interfaces[i % 2].path, OpenMode::Blocking, device).ok());
      std::u16string serial;
      device->getString(DeviceString::SerialNumber, serial);
    }
    // The first board takes the whole image it is given.
    std::ifstream in(simulation->imageFiles().folder() / PrimaryImageName, std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(image.size(), Records * ImageRecordSize);
    {
      std::unique_ptr<HidDevice> device;
      ASSERT_TRUE(platform.open(simulation->board(0).path(), OpenMode::Blocking, device).ok());
      for (std::size_t r = 0; r < Records; ++r) {
        std::vector<std::uint8_t> report{0};
        // Record r is the bytes from r * ImageRecordSize up to the next record's start, placed
        // after the leading zero byte. The resize then brings the report to 65 bytes.
        report.insert(report.end(), image.begin() + static_cast<std::ptrdiff_t>(r * ImageRecordSize),
                      image.begin() + static_cast<std::ptrdiff_t>((r + 1) * ImageRecordSize));
        report.resize(65);
        ASSERT_TRUE(device->sendFeatureReport(report).ok());
      }
    }

    EXPECT_TRUE(platform.calls().empty());
    EXPECT_TRUE(simulation->board(0).reports().empty());
    // The counters go on although the list of calls stays empty, and they are exact: 2000 listings
    // and 3 sends, with none added by the simulation itself.
    EXPECT_EQ(platform.callCount(sim::CallKind::List), Listings);
    EXPECT_EQ(platform.callCount(sim::CallKind::Send), Records);
    const std::string summary = simulation->summary();
    EXPECT_NE(summary.find("3 records received, holds exactly " + std::string(PrimaryImageName)),
              std::string::npos)
        << summary;
    if (!fromScenario) continue;
    std::string error;
    ASSERT_TRUE(simulation->writeReceived(error)) << error;
    std::ifstream file(received);
    const nlohmann::json boards = nlohmann::json::parse(file).at("boards");
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(boards[0].at("records"), Records);
    EXPECT_EQ(boards[0].at("holdsImage"), true);
    // A board that took nothing still has its entry, with a count of 0.
    EXPECT_EQ(boards[1].at("records"), 0);
  }
}

#ifdef HIDFW_SCENARIOS_DIR  // the source tree, which the Windows build run under Wine does not name
// Every example scenario shipped (and named in the README) is read as the program reads it.
TEST(ScenarioExamples, EachIsReadAsTheProgramReadsIt) {
  const char* named[] = {"swap-later.json",
                         "swap-quick.json",
                         "swap-during-loader-wait.json",
                         "many-boards.json",
                         "restart-after-load.json",
                         "refuse-report.json",
                         "never-returns.json",
                         "returns-as-other-product.json"};
  // The named files go in first without a look at the disk, so one that is missing fails as
  // unreadable instead of going unnoticed. The folder then adds the files not yet in the list.
  std::vector<std::filesystem::path> files;
  for (const char* name : named) files.push_back(std::filesystem::path(HIDFW_SCENARIOS_DIR) / name);
  for (const auto& entry : std::filesystem::directory_iterator(HIDFW_SCENARIOS_DIR))
    if (std::find(files.begin(), files.end(), entry.path()) == files.end())
      files.push_back(entry.path());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    std::string error;
    const std::optional<sim::Scenario> scenario = sim::readScenario(file, error);
    // ASSERT ends the test at the first file that cannot be read, and the files after it are not
    // tried.
    ASSERT_TRUE(scenario) << error;
    EXPECT_FALSE(scenario->boards.empty());
  }
}
#endif

}  // namespace
}  // namespace hidfw
