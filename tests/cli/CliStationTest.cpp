// upgrade --all, load --all and --watch against many simulated boards at once: each board's job
// on a thread of its own, on the steady clock (the boards take no time per report unless a case
// says so). What each board received, its port kept across the restart, the events and the
// history read back with a JSON library of their own, and the exit code of the worst board.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "CliTestSupport.h"
#include "cli/BoardChoice.h"
#include "hidfw/BuildConfig.h"
#include "os/BoardLock.h"

namespace hidfw::cli::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sim::CallKind;

constexpr int Ok = 0, TransferFailed = 7, DidNotReturn = 8, Interrupted = 130;

class CliStationTest : public CliFixture<SteadyClock> {
 protected:
  CliStationTest() { pollInterval = 5ms; }
  ~CliStationTest() override { std::remove(historyPath().c_str()); }

  // A board of its own serial number on port sim-N, quick to restart; every third one is of the
  // product that takes the alternate image.
  sim::SimulatedBoard& addQuickBoard(const std::function<void(sim::BoardConfig&)>& tweak = {}) {
    const std::size_t n = platform.boardCount() + 1;
    sim::BoardConfig config;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM-%04zu", n);
    config.identity.serialNumber.assign(serial, serial + std::strlen(serial));
    if (n % 3 == 0) config.identity.productId = config::AlternateImageProductId;
    config.leaveDelay = 1ms;
    config.returnDelay = 10ms;
    config.reportLatency = 0ms;
    if (tweak) tweak(config);
    return platform.addBoard(std::move(config));
  }

  std::vector<std::uint8_t> imageFor(const sim::SimulatedBoard& board) const {
    return imageBytes(board.config().identity.productId == config::AlternateImageProductId
                          ? AlternateImageName
                          : PrimaryImageName);
  }

  std::string historyPath() const { return (images.folder() / "history.jsonl").string(); }

  std::vector<json> historyLines() const {
    std::ifstream in(historyPath());
    return jsonLines({std::istreambuf_iterator<char>(in), {}});
  }

  static std::vector<json> eventsNamed(const std::vector<json>& events, const std::string& name) {
    std::vector<json> found;
    for (const json& e : events)
      if (e.at("event") == name) found.push_back(e);
    return found;
  }

  static std::string sha256Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    return sha256Hex(bytes.data(), bytes.size());
  }

  // Waits (at most a generous while) until `done` holds; false if it never did.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Waits until the station has listed the boards `times` more times.
  bool listedAgain(std::size_t times) {
    const std::size_t from = platform.callCount(CallKind::List);
    return eventually([&] { return platform.callCount(CallKind::List) >= from + times; });
  }
};

// Eight boards at once: each receives exactly its own image (the alternate ones the alternate
// image); a board that refuses a report fails alone, and sets the exit code.
TEST_F(CliStationTest, EveryBoardGetsItsOwnImageAndAFailingOneFailsAlone) {
  struct Case {
    const char* name;
    std::optional<std::size_t> refusing;  // the board (from 0) that refuses its 10th report
    int code;
  };
  const Case cases[] = {{"all well", std::nullopt, Ok}, {"board 5 refuses", 4, TransferFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::remove(historyPath().c_str());
    std::vector<sim::SimulatedBoard*> boards;
    const std::size_t first = platform.boardCount();
    for (int i = 0; i < 8; ++i) boards.push_back(&addQuickBoard());
    if (c.refusing) boards[*c.refusing]->failReport = 10;

    const CliRun r = run({"upgrade", "--all", "--json", "--log", historyPath()});

    EXPECT_EQ(r.code, c.code) << r.err;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      SCOPED_TRACE(boards[i]->port());
      EXPECT_EQ(boards[i]->appearances(), 2);
      if (c.refusing == i) {
        EXPECT_EQ(boards[i]->imageReportsSinceAppearance(), 9u);
        EXPECT_FALSE(boards[i]->reports().back().accepted);
      } else {
        EXPECT_EQ(boards[i]->receivedImage(), imageFor(*boards[i]));
      }
    }
    EXPECT_EQ(platform.openHandleCount(), 0u);

    const std::vector<json> events = jsonLines(r.out);
    EXPECT_EQ(eventsNamed(events, "found").size(), 8u);
    EXPECT_EQ(eventsNamed(events, "loader-command-sent").size(), 8u);
    EXPECT_EQ(eventsNamed(events, "back").size(), 8u);
    EXPECT_EQ(eventsNamed(events, "done").size(), c.refusing ? 7u : 8u);
    const std::vector<json> failed = eventsNamed(events, "failed");
    ASSERT_EQ(failed.size(), c.refusing ? 1u : 0u);
    if (c.refusing) {
      EXPECT_EQ(failed[0].at("port"), "sim-" + std::to_string(first + *c.refusing + 1));
      EXPECT_EQ(failed[0].at("result"), "report-failed");
      EXPECT_EQ(failed[0].at("records"), 9);
      EXPECT_TRUE(contains(r.err, failed[0].at("message").get<std::string>())) << r.err;
    }
    for (const json& e : events) {
      EXPECT_EQ(e.at("schema"), 1);
      EXPECT_TRUE(e.at("time").is_number());
    }
    const std::vector<json> summary = eventsNamed(events, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("exitCode"), c.code);
    EXPECT_EQ(summary[0].at("boards").size(), 8u);
    EXPECT_EQ(events.back().at("event"), "summary");

    std::ifstream history(historyPath());
    const std::vector<json> lines =
        jsonLines({std::istreambuf_iterator<char>(history), std::istreambuf_iterator<char>()});
    ASSERT_EQ(lines.size(), 8u);
    for (const json& line : lines) {
      const std::size_t index = std::stoul(line.at("port").get<std::string>().substr(4)) - 1 - first;
      ASSERT_LT(index, boards.size());
      const sim::SimulatedBoard& b = *boards[index];
      SCOPED_TRACE(b.port());
      const std::u16string& serial = b.config().identity.serialNumber;
      EXPECT_EQ(line.at("serial"), std::string(serial.begin(), serial.end()));
      EXPECT_EQ(line.at("command"), "upgrade");
      EXPECT_EQ(line.at("imageSha256"), sha256Of(line.at("image")));
      EXPECT_EQ(line.at("imageSize"), imageFor(b).size());
      EXPECT_EQ(line.at("result"), c.refusing == index ? "report-failed" : "done");
      EXPECT_EQ(line.at("records"), c.refusing == index ? 9 : ImageRecords);
      EXPECT_TRUE(line.at("time").get<std::string>().ends_with("Z"));
      EXPECT_FALSE(line.at("host").get<std::string>().empty());
      EXPECT_EQ(line.at("before").at("productId"), line.at("after").at("productId"));
    }
    EXPECT_TRUE(contains(r.err, "Summary: " + std::to_string(c.refusing ? 7 : 8) + " of 8 boards done"))
        << r.err;
  }
}

// Boards in their loader commonly give one serial number for all; two that restart together and
// come back in the opposite order are told apart by their ports. A product ID of their own makes
// a mix-up show in the image each received. (Their loader has reports of its own as well: one
// that changed nothing but its serial number could not be told from another board.)
TEST_F(CliStationTest, BoardsComingBackInTheOppositeOrderAreEachMatchedToTheirPort) {
  sim::SimulatedBoard& slow = addQuickBoard();
  sim::SimulatedBoard& quick = addQuickBoard();
  quick.config().identity.productId = config::AlternateImageProductId;
  slow.config().returnDelay = 200ms;
  for (sim::SimulatedBoard* b : {&slow, &quick}) {
    b->config().loaderSerialNumber = u"LOADER";
    b->config().loaderReportDescriptor = sim::vendorFeatureDescriptor(100);
  }

  const CliRun r = run({"upgrade", "--all"});

  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(slow.receivedImage(), imageBytes(PrimaryImageName));
  EXPECT_EQ(quick.receivedImage(), imageBytes(AlternateImageName));
  for (sim::SimulatedBoard* b : {&slow, &quick}) {
    EXPECT_EQ(b->appearances(), 2);
    EXPECT_EQ(b->imageReportsSinceAppearance(), ImageRecords);
  }
}

// A wait that tells its board by its serial number passes over an interface that leaves as its
// serial number is read (another board's, going away for its own restart), instead of taking it
// as a board without one; one that reads the serial number it waits for, or none, is taken.
TEST(SameSerialTest, AnInterfaceGoneAsItsSerialNumberIsReadIsNoBoardBack) {
  struct Case {
    const char* name;
    std::u16string serial;
    bool leaves;
    bool taken;
  };
  const Case cases[] = {
      {"its own serial number", u"SIM-0001", false, true},
      {"no serial number", u"", false, true},
      {"another's serial number", u"SIM-0002", false, false},
      {"gone as it is read", u"SIM-0001", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    sim::SimulatedPlatform platform{clock};
    sim::BoardConfig config;
    config.identity.serialNumber = c.serial;
    sim::SimulatedBoard& board = platform.addBoard(config);
    std::unique_ptr<HidDevice> device;
    ASSERT_TRUE(platform.open(board.path(), OpenMode::NonBlocking, device).ok());
    if (c.leaves) board.unplug();
    std::ostringstream err;
    Console console(err, false);
    SameSerial filter(console, "SIM-0001");

    EXPECT_EQ(filter(*device, {board.path(), 0x1209, 0x0001, 0, {}, {}}), c.taken) << err.str();
  }
}

// Where the system does not say which port a board is on, its serial number tells it apart across
// its restart, and a note says so.
TEST_F(CliStationTest, WithoutAPortTheSerialNumberTellsBoardsApart) {
  const auto noPort = [](sim::BoardConfig& c) { c.portUnknown = true; };
  sim::SimulatedBoard& slow = addQuickBoard(noPort);
  sim::SimulatedBoard& quick = addQuickBoard(noPort);
  quick.config().identity.productId = config::AlternateImageProductId;
  slow.config().returnDelay = 200ms;

  const CliRun r = run({"upgrade", "--all"});

  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(slow.receivedImage(), imageBytes(PrimaryImageName));
  EXPECT_EQ(quick.receivedImage(), imageBytes(AlternateImageName));
  EXPECT_TRUE(contains(r.err, "SIM-0001: Note: the system does not say which port this board is "
                              "on; it is told apart from the others by its serial number"))
      << r.err;
}

// A board pulled while it restarts, and another of its kind in its normal mode put on its port in
// its place: the job's wait does not take that one for the board back. It is said once (a line,
// an other-board event) and sent nothing; the board that left did not come back, and no word
// has the other board taken, let alone updated.
TEST_F(CliStationTest, ABoardPutOnThePortDuringTheWaitIsNotTakenForTheOneThatLeft) {
  sim::SimulatedBoard& a = addQuickBoard([](sim::BoardConfig& c) {
    c.identity.serialNumber = u"A-W";
    c.returnDelay = 10s;  // pulled before it is back
  });
  sim::SimulatedBoard* b = nullptr;
  std::atomic<bool> scriptRan{false};
  std::thread script([&] {
    scriptRan = eventually([&] { return a.reports().size() == 1 && !a.present(); });
    a.unplug();
    b = &addQuickBoard([&](sim::BoardConfig& c) {
      c.identity.serialNumber = u"B-W";
      c.port = a.port();
    });
  });

  const CliRun r = run({"upgrade", "--all", "--json", "--timeout", "1"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, DidNotReturn) << r.err;
  EXPECT_EQ(a.reports().size(), 1u) << "the loader command";
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->reports().empty());
  const std::vector<json> events = jsonLines(r.out);
  const std::vector<json> other = eventsNamed(events, "other-board");
  ASSERT_EQ(other.size(), 1u) << r.out;
  EXPECT_EQ(other[0].at("port"), a.port());
  EXPECT_EQ(other[0].at("serial"), "A-W");
  EXPECT_EQ(other[0].at("otherSerial"), "B-W");
  EXPECT_EQ(other[0].at("path"), b->path());
  for (const char* none : {"back", "sending", "progress", "done"}) {
    EXPECT_TRUE(eventsNamed(events, none).empty()) << none;
  }
  const std::vector<json> failed = eventsNamed(events, "failed");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  EXPECT_EQ(failed[0].at("serial"), "A-W");
  EXPECT_EQ(failed[0].at("result"), "board-did-not-return");
  EXPECT_TRUE(contains(r.err, "another board, " + b->path() + " (1209:0001, serial B-W) was "
                              "found on its port; it is not the board that left, and nothing is "
                              "sent to it"))
      << r.err;
}

// A board that did not come back is not stood in for by another one that came back on another
// port; and that one is not taken for itself either, since its port changed.
TEST_F(CliStationTest, ABoardBackOnAnotherPortIsNotTakenForOne) {
  sim::SimulatedBoard& gone = addQuickBoard();
  sim::SimulatedBoard& moved = addQuickBoard();
  gone.config().loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
  moved.config().loaderPort = "sim-9";

  const CliRun r = run({"upgrade", "--all", "--timeout", "0.2"});

  EXPECT_EQ(r.code, DidNotReturn) << r.err;
  EXPECT_EQ(moved.port(), "sim-9");
  for (sim::SimulatedBoard* b : {&gone, &moved}) {
    EXPECT_EQ(b->reports().size(), 1u);  // the loader command, nothing after it
  }
  EXPECT_TRUE(contains(r.err, "Summary: 0 of 2 boards done")) << r.err;
  EXPECT_TRUE(contains(r.err, "hidfw-cli load --board sim-1")) << r.err;
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

// Ctrl-C while eight boards take their images: every board stops between two reports, each has
// whole records of its image, the summary comes, and the exit code is that of a stop.
TEST_F(CliStationTest, AStopEndsEveryBoardBetweenReports) {
  std::vector<sim::SimulatedBoard*> boards;
  for (int i = 0; i < 8; ++i) {
    boards.push_back(&addQuickBoard());
    boards.back()->config().reportLatency = 1ms;
  }
  interruptRequested = [&] { return platform.callCount(CallKind::Send) >= 80; };

  const CliRun r = run({"load", "--all", "--json"});

  EXPECT_EQ(r.code, Interrupted) << r.err;
  for (sim::SimulatedBoard* b : boards) {
    SCOPED_TRACE(b->port());
    const std::vector<std::uint8_t> held = b->receivedImage();
    const std::vector<std::uint8_t> image = imageFor(*b);
    EXPECT_LT(held.size(), image.size());
    EXPECT_EQ(held.size() % ImageRecordSize, 0u);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin()));
  }
  EXPECT_EQ(platform.openHandleCount(), 0u);
  const std::vector<json> events = jsonLines(r.out);
  EXPECT_EQ(eventsNamed(events, "failed").size(), 8u);
  for (const json& e : eventsNamed(events, "failed")) EXPECT_EQ(e.at("result"), "stopped");
  EXPECT_EQ(eventsNamed(events, "summary").at(0).at("exitCode"), Interrupted);
  EXPECT_TRUE(contains(r.err, "Summary: 0 of 8 boards done")) << r.err;
}

// Boards stopped among many: a line each, and one command after the summary that finishes them
// all, which does when it is run as it is written.
TEST_F(CliStationTest, StoppedBoardsAreFinishedByTheOneCommandTheSummaryGives) {
  struct Case {
    std::vector<std::string> args;  // after "load"; PORTn and SERIALn name the n-th board
    std::vector<std::size_t> finished;  // the boards that the finishing command names
  };
  const Case cases[] = {
      {{"--all"}, {0, 1, 2, 3}},
      // Named twice (by its port and by its serial number), a board is updated once.
      {{"--board", "PORT1", "--board", "SERIAL3", "--board", "PORT3"}, {1, 3}},
  };
  for (const Case& c : cases) {
    unplugAll();
    std::vector<sim::SimulatedBoard*> boards;
    for (int i = 0; i < 4; ++i) {
      boards.push_back(&addQuickBoard());
      boards.back()->config().reportLatency = 1ms;
    }
    std::vector<std::string> args{"load"};
    for (std::string arg : c.args) {
      if (arg.rfind("PORT", 0) == 0) arg = boards[std::stoul(arg.substr(4))]->port();
      if (arg.rfind("SERIAL", 0) == 0) {
        const std::u16string& serial = boards[std::stoul(arg.substr(6))]->identity().serialNumber;
        arg.assign(serial.begin(), serial.end());
      }
      args.push_back(arg);
    }
    std::string finishing = "To finish the jobs of these " + std::to_string(c.finished.size()) +
                            " boards, run: hidfw-cli load";
    for (const std::size_t i : c.finished) finishing += " --board " + boards[i]->port();
    finishing += '\n';
    SCOPED_TRACE(finishing);
    const std::size_t sendsBefore = platform.callCount(CallKind::Send);
    interruptRequested = [&] { return platform.callCount(CallKind::Send) >= sendsBefore + 40; };
    const CliRun stopped = run(args);
    EXPECT_EQ(stopped.code, Interrupted) << stopped.err;
    ASSERT_TRUE(contains(stopped.err, finishing)) << stopped.err;
    EXPECT_FALSE(contains(stopped.err, "To finish the job, run:")) << stopped.err;
    EXPECT_TRUE(contains(stopped.err, " records; the board is partly written.\n")) << stopped.err;

    // The command as the summary wrote it, word by word.
    const std::string command = finishing.substr(0, finishing.size() - 1);
    const std::string said = command.substr(command.find("hidfw-cli ") + 10);
    std::istringstream words(said);
    args.clear();
    for (std::string word; words >> word;) args.push_back(word);
    std::vector<std::size_t> heldBefore;
    for (const sim::SimulatedBoard* b : boards) heldBefore.push_back(b->receivedImage().size());
    interruptRequested = {};
    const CliRun finished = run(args);
    EXPECT_EQ(finished.code, Ok) << finished.err;
    for (std::size_t i = 0; i < boards.size(); ++i) {
      SCOPED_TRACE(boards[i]->port());
      const std::vector<std::uint8_t> held = boards[i]->receivedImage();
      const std::vector<std::uint8_t> image = imageFor(*boards[i]);
      if (contains(said + " ", "--board " + boards[i]->port() + " ")) {
        // The whole image again, after the records of the stopped run.
        ASSERT_EQ(held.size(), heldBefore[i] + image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), held.begin() + static_cast<std::ptrdiff_t>(heldBefore[i])));
      } else {
        EXPECT_EQ(held.size(), heldBefore[i]);
      }
    }
  }
}

// A stop of a watch after a board failed, or while one is sending: without --stop-is-success the
// exit code is the worst board's, with it the stop is the run's ordinary end and exits 0 (a
// service's stop is no failure); either way each board's result is in the history and the summary.
TEST_F(CliStationTest, StopIsSuccessMakesAnyStopOfAWatchExitZero) {
  struct Case {
    const char* name;
    bool midway;  // stopped while the second board sends, rather than once both ended
    bool stopIsSuccess;
    int code;
  };
  const Case cases[] = {{"after a failed board", false, false, TransferFailed},
                        {"after a failed board, --stop-is-success", false, true, Ok},
                        {"midway, --stop-is-success", true, true, Ok}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::remove(historyPath().c_str());
    sim::SimulatedBoard& failing = addQuickBoard();
    failing.failReport = 10;
    sim::SimulatedBoard& other = addQuickBoard();
    if (c.midway) other.config().reportLatency = 1ms;
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    std::atomic<bool> scriptRan{false};
    std::thread script([&] {
      scriptRan = eventually([&] {
        return c.midway ? historyLines().size() == 1 && other.imageReportsSinceAppearance() >= 20
                        : historyLines().size() == 2;
      });
      stop = true;
    });

    std::vector<std::string> args{"load", "--watch", "--json", "--rearm", "0", "--log",
                                  historyPath()};
    if (c.stopIsSuccess) args.push_back("--stop-is-success");
    const CliRun r = run(args);
    script.join();

    ASSERT_TRUE(scriptRan) << r.err;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(failing.imageReportsSinceAppearance(), 9u);
    const std::vector<std::uint8_t> held = other.receivedImage();
    if (c.midway) {
      EXPECT_LT(held.size(), imageFor(other).size());
      EXPECT_EQ(held.size() % ImageRecordSize, 0u);
    } else {
      EXPECT_EQ(held, imageFor(other));
    }
    std::vector<std::string> results;
    for (const json& line : historyLines()) results.push_back(line.at("result"));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{c.midway ? "report-failed" : "done",
                                                  c.midway ? "stopped" : "report-failed"}));
    EXPECT_EQ(eventsNamed(jsonLines(r.out), "summary").at(0).at("exitCode"), c.code);
  }
}

// --stop-is-success is of a watch's stop only: an image manifest refused at the start still fails
// the run (the service does not restart for it), and without --watch it is a usage error.
TEST_F(CliStationTest, StopIsSuccessLeavesARefusalAtTheStartAFailure) {
  sim::SimulatedBoard& board = addQuickBoard();
  const std::string missing = (images.folder() / "missing.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {"a missing manifest", {"load", "--watch", "--stop-is-success", "--images", missing}, 6},
      {"without --watch", {"load", "--all", "--stop-is-success"}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
  }
  EXPECT_TRUE(board.reports().empty());
}

// Station mode: a board is updated once when it is plugged in, left alone while it stays, and
// sent nothing when it is plugged in again with the image it took (said, with its serial number);
// others are taken as they come.
TEST_F(CliStationTest, WatchUpdatesEachBoardOncePerPlugging) {
  sim::SimulatedBoard& first = addQuickBoard();
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  sim::SimulatedBoard* second = nullptr;
  std::atomic<bool> scriptRan{false};
  std::thread script([&] {
    const auto took = [](sim::SimulatedBoard& b) {
      return b.imageReportsSinceAppearance() == ImageRecords;
    };
    scriptRan = eventually([&] { return took(first); }) && listedAgain(3);
    second = &addQuickBoard();
    scriptRan = scriptRan && eventually([&] { return took(*second); });
    first.unplug();
    scriptRan = scriptRan && listedAgain(3);
    first.plug();
    scriptRan = scriptRan && eventually([&] { return first.appearances() == 2; }) &&
                listedAgain(3);
    stop = true;
  });

  const CliRun r = run({"load", "--watch", "--json", "--rearm", "0"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(first.reports().size(), ImageRecords);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->reports().size(), ImageRecords);
  EXPECT_EQ(second->receivedImage(), imageFor(*second));
  const std::vector<json> events = jsonLines(r.out);
  EXPECT_EQ(eventsNamed(events, "done").size(), 2u);
  const std::vector<json> returned = eventsNamed(events, "returned");
  ASSERT_EQ(returned.size(), 1u) << r.out;
  EXPECT_EQ(returned[0].at("serial"), "SIM-0001");
  EXPECT_TRUE(contains(r.err, "Summary: 2 of 2 boards done. 1 board was back")) << r.err;
}

// A station left running for many boards (another one on each port every round) keeps what it
// shows, not every board it ever took:
// the jobs of boards at work, the latest outcomes for the summary's table, the rows of boards at
// work, one board per port that may come back; the summary still counts every board.
TEST_F(CliStationTest, WatchKeepsBoundedRecordsOverManyPluggings) {
  constexpr std::size_t Ports = 3, Rounds = 40;  // more boards than the summary's table shows
  std::vector<sim::SimulatedBoard*> boards;
  for (std::size_t i = 0; i < Ports; ++i) boards.push_back(&addQuickBoard());
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  std::mutex keptMutex;
  StationKept most, last;
  stationKept = [&](const StationKept& k) {
    const std::lock_guard lock(keptMutex);
    most.jobs = std::max(most.jobs, k.jobs);
    most.outcomes = std::max(most.outcomes, k.outcomes);
    most.reportRows = std::max(most.reportRows, k.reportRows);
    most.reportMessages = std::max(most.reportMessages, k.reportMessages);
    most.returnable = std::max(most.returnable, k.returnable);
    last = k;
  };
  std::atomic<bool> scriptRan{true};
  std::thread script([&] {
    for (std::size_t round = 1; round <= Rounds && scriptRan; ++round) {
      scriptRan = eventually([&] {
        return std::all_of(boards.begin(), boards.end(), [&](sim::SimulatedBoard* b) {
          return b->reports().size() == round * ImageRecords;
        });
      }) && listedAgain(2);
      for (sim::SimulatedBoard* b : boards) b->unplug();
      scriptRan = scriptRan && listedAgain(2);
      if (round < Rounds)
        for (std::size_t i = 0; i < Ports; ++i) {  // another board on each port
          const std::string serial = "R" + std::to_string(round) + "-" + std::to_string(i);
          boards[i]->config().identity.serialNumber.assign(serial.begin(), serial.end());
          boards[i]->plug();
        }
    }
    stop = true;
  });

  const CliRun r = run({"load", "--watch", "--json", "--rearm", "0"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, Ok) << r.err;
  for (const sim::SimulatedBoard* b : boards) EXPECT_EQ(b->reports().size(), Rounds * ImageRecords);
  const std::size_t all = Ports * Rounds;
  const std::vector<json> summary = eventsNamed(jsonLines(r.out), "summary");
  ASSERT_EQ(summary.size(), 1u) << r.out;
  const std::size_t shown = summary[0].at("boards").size();
  ASSERT_LT(shown, all);
  EXPECT_EQ(summary[0].at("boardsLeftOut"), all - shown);
  EXPECT_EQ(summary[0].at("results"), json({{"done", all}}));
  EXPECT_EQ(eventsNamed(jsonLines(r.out), "done").size(), all);
  EXPECT_TRUE(contains(r.err, "Summary: " + std::to_string(all) + " of " + std::to_string(all) +
                                  " boards done"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "all of them: " + std::to_string(all) + " done.")) << r.err;
  const std::lock_guard lock(keptMutex);
  EXPECT_EQ(last.boards, all);
  EXPECT_LE(most.jobs, Ports);
  EXPECT_LE(most.outcomes, shown);
  EXPECT_LE(most.reportRows, Ports);
  EXPECT_EQ(most.reportMessages, 0u);
  EXPECT_LE(most.returnable, Ports);
}

// With --json, a run that ends before any board is found still ends with events: a failed one with
// the exit code and the words said, then the summary. Only the parser's own errors, before the
// options are known, stay text.
TEST_F(CliStationTest, EveryEarlyEndIsAFailedEventWithJson) {
  constexpr int Failure = 1, Usage = 2, BadImage = 6;
  const std::string missing = (images.folder() / "missing" / "file.json").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::size_t> failListFrom;
    int code;
    const char* says;  // in the failed event's message; null: no events at all
  };
  const Case cases[] = {
      {"listing fails", {"upgrade", "--json"}, 1, Failure, "The HID interfaces cannot be listed"},
      {"listing fails, --all", {"load", "--all", "--json"}, 1, Failure,
       "The HID interfaces cannot be listed"},
      {"listing fails, check", {"check", "--json"}, 1, Failure,
       "The HID interfaces cannot be listed"},
      {"listing fails during --watch", {"load", "--watch", "--json"}, 3, Failure,
       "The HID interfaces cannot be listed"},
      {"slots file unusable", {"--slots", missing, "upgrade", "--json"}, {}, Usage, "file.json"},
      {"image manifest unusable", {"load", "--all", "--images", missing, "--json"}, {}, BadImage,
       "file.json"},
      {"history cannot be opened", {"upgrade", "--json", "--log", missing}, {}, Failure,
       "file.json"},
      {"--timeout not understood", {"upgrade", "--json", "--timeout", "soon"}, {}, Usage,
       "--timeout must be a number of seconds"},
      {"--rearm not understood", {"load", "--watch", "--json", "--rearm", "-1"}, {}, Usage,
       "--rearm must be a number of seconds"},
      {"the parser's own error", {"upgrade", "--json", "--no-such-option"}, {}, Usage, nullptr},
  };
  sim::SimulatedBoard& board = addQuickBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform.failList = c.failListFrom ? std::optional(ApiError::Io) : std::nullopt;
    platform.failListFrom = c.failListFrom.value_or(1);

    const CliRun r = run(c.args);

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(board.reports().empty());
    if (!c.says) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    const std::vector<json> events = jsonLines(r.out);
    const std::vector<json> failed = eventsNamed(events, "failed");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0].at("exitCode"), c.code);
    EXPECT_EQ(failed[0].at("port"), nullptr);
    EXPECT_TRUE(contains(failed[0].at("message").get<std::string>(), c.says)) << r.out;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().at("event"), "summary");
    EXPECT_EQ(events.back().at("exitCode"), c.code);
  }
}

// --watch flashes a board once per plugging: a board that restarts by itself after its load, and
// one that comes back after its job gave up waiting for it, are back on their port before it was
// armed again: said, and sent nothing more.
TEST_F(CliStationTest, WatchSendsNothingToABoardBackOnItsPortAfterItsJobEnded) {
  struct Case {
    const char* name;
    std::function<void(sim::BoardConfig&)> tweak;
    const char* timeout;
    int appearances;  // once all is over
    std::size_t reports;
    int code;
  };
  const Case cases[] = {
      {"restarts by itself after its load",
       [](sim::BoardConfig& c) {
         c.restartAfterRecords = ImageRecords;
         c.returnDelay = 200ms;
       },
       "5", 3, 1 + ImageRecords, Ok},
      {"back after its job stopped waiting", [](sim::BoardConfig& c) { c.returnDelay = 300ms; },
       "0.05", 2, 1, DidNotReturn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addQuickBoard(c.tweak);
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    std::atomic<bool> scriptRan{false};
    std::thread script([&] {
      scriptRan = eventually([&] { return board.appearances() == c.appearances; }) &&
                  listedAgain(3);
      stop = true;
    });

    const CliRun r = run({"upgrade", "--watch", "--json", "--timeout", c.timeout, "--rearm", "60"});
    script.join();

    ASSERT_TRUE(scriptRan) << r.err;
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(board.reports().size(), c.reports);
    const std::vector<json> events = jsonLines(r.out);
    EXPECT_EQ(eventsNamed(events, "found").size(), 1u);
    const std::vector<json> returned = eventsNamed(events, "returned");
    ASSERT_EQ(returned.size(), 1u) << r.out;
    EXPECT_EQ(returned[0].at("port"), board.port());
    EXPECT_TRUE(contains(r.err, board.port() + ": Back on its port after its job ended"))
        << r.err;
  }
}

// A board put on a port soon after the one whose job ended there is another board (another serial
// number) and is flashed at once, however soon it came; each gets its own history line and events.
TEST_F(CliStationTest, ANewBoardOnAPortIsFlashedHoweverSoonItComes) {
  struct Case {
    const char* name;
    const char* rearm;
    bool lookBetween;  // the station looks at the empty port before the new board comes
  };
  const Case cases[] = {
      {"put on after a look at the empty port", "5", true},
      {"swapped at once", "5", false},
      {"swapped at once, --rearm 0", "0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::remove(historyPath().c_str());
    const auto onBench = [](const char* serial) {
      return [serial](sim::BoardConfig& config) {
        config.port = "bench-1";
        config.identity.serialNumber.assign(serial, serial + std::strlen(serial));
        config.identity.productId = config::AcceptedProductIds[0];
      };
    };
    sim::SimulatedBoard& a = addQuickBoard(onBench("A-0"));
    sim::SimulatedBoard* b = nullptr;
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    std::atomic<bool> scriptRan{false};
    std::thread script([&] {
      bool ran = eventually([&] { return a.imageReportsSinceAppearance() == ImageRecords; }) &&
                 listedAgain(2);
      a.unplug();
      if (c.lookBetween) ran = ran && listedAgain(2);
      b = &addQuickBoard(onBench("B-0"));
      scriptRan = ran && eventually([&] { return b->imageReportsSinceAppearance() == ImageRecords; }) &&
                  listedAgain(3);
      stop = true;
    });

    const CliRun r = run({"load", "--watch", "--json", "--log", historyPath(), "--rearm", c.rearm});
    script.join();

    ASSERT_TRUE(scriptRan) << r.err;
    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(a.reports().size(), ImageRecords);
    EXPECT_EQ(b->reports().size(), ImageRecords);
    EXPECT_EQ(b->receivedImage(), imageFor(*b));
    const std::vector<json> events = jsonLines(r.out);
    EXPECT_TRUE(eventsNamed(events, "returned").empty()) << r.out;
    std::vector<std::string> done;
    for (const json& e : eventsNamed(events, "done")) done.push_back(e.at("serial"));
    EXPECT_EQ(done, (std::vector<std::string>{"A-0", "B-0"}));
    std::vector<std::string> history;
    for (const json& line : historyLines()) history.push_back(line.at("serial"));
    EXPECT_EQ(history, (std::vector<std::string>{"A-0", "B-0"}));
    EXPECT_TRUE(contains(r.err, "Summary: 2 of 2 boards done.\n")) << r.err;
  }
}

// A board that restarts by itself after its upgrade and comes back later than the re-arm time
// (whatever serial number its loader gave) took its image: it is sent nothing more, and said to
// be back with its own serial number, in an event and a history line.
TEST_F(CliStationTest, ABoardBackWithTheImageItTookIsSentNothingHoweverLate) {
  struct Case {
    const char* name;
    std::optional<std::u16string> loaderSerial;
  };
  const Case cases[] = {{"the same serial number in its loader", std::nullopt},
                        {"another serial number in its loader", u"SIM-LOADER"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::remove(historyPath().c_str());
    sim::SimulatedBoard& board = addQuickBoard([&](sim::BoardConfig& config) {
      config.restartAfterRecords = ImageRecords;
      config.returnDelay = 400ms;  // in its loader quickly, back in its firmware late
      config.loaderSerialNumber = c.loaderSerial;
      // A loader with a serial number of its own is told from another board by its reports.
      if (c.loaderSerial) config.loaderReportDescriptor = sim::vendorFeatureDescriptor(100);
    });
    const std::string serial(board.config().identity.serialNumber.begin(),
                             board.config().identity.serialNumber.end());
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    std::atomic<bool> scriptRan{false};
    std::thread script([&] {
      scriptRan = eventually([&] { return board.appearances() == 3 && board.present(); }) &&
                  listedAgain(5);
      stop = true;
    });

    const CliRun r = run({"upgrade", "--watch", "--json", "--log", historyPath(), "--timeout",
                          "5", "--rearm", "0.1"});
    script.join();

    ASSERT_TRUE(scriptRan) << r.err;
    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.reports().size(), 1 + ImageRecords);
    const std::vector<json> events = jsonLines(r.out);
    EXPECT_EQ(eventsNamed(events, "done").size(), 1u) << r.out;
    const std::vector<json> returned = eventsNamed(events, "returned");
    ASSERT_EQ(returned.size(), 1u) << r.out;
    EXPECT_EQ(returned[0].at("serial"), serial);
    EXPECT_TRUE(contains(returned[0].at("message").get<std::string>(), "took the image"));
    const std::vector<json> history = historyLines();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].at("serial"), serial);
    EXPECT_EQ(history[1].at("result"), "back-again");
    EXPECT_EQ(history[1].at("records"), 0);
    EXPECT_TRUE(contains(r.err, "Summary: 1 of 1 board done. 1 board was back")) << r.err;
  }
}

// Without a serial number nothing tells two boards apart but the time: a board put on the port
// within the re-arm time of its board's leaving is taken for that board back (said, with no
// serial number, and sent nothing); one put on after it is a new board.
TEST_F(CliStationTest, WithoutASerialNumberTheRearmTimeTellsANewBoard) {
  const auto noSerial = [](sim::BoardConfig& config) {
    config.port = "bench-1";
    config.identity.serialNumber.clear();
    config.identity.productId = config::AcceptedProductIds[0];
  };
  sim::SimulatedBoard& a = addQuickBoard(noSerial);
  sim::SimulatedBoard* b = nullptr;
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  std::atomic<bool> scriptRan{false};
  std::thread script([&] {
    bool ran = eventually([&] { return a.imageReportsSinceAppearance() == ImageRecords; }) &&
               listedAgain(2);
    a.unplug();
    ran = ran && listedAgain(2);
    b = &addQuickBoard(noSerial);
    ran = ran && listedAgain(3);
    b->unplug();
    const auto left = std::chrono::steady_clock::now();
    ran = ran && eventually([&] { return std::chrono::steady_clock::now() - left > 1500ms; }) &&
          listedAgain(2);
    b->plug();
    scriptRan = ran && eventually([&] { return b->imageReportsSinceAppearance() == ImageRecords; }) &&
                listedAgain(3);
    stop = true;
  });

  const CliRun r = run({"load", "--watch", "--json", "--log", historyPath(), "--rearm", "1"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(b->reports().size(), ImageRecords);
  const std::vector<json> events = jsonLines(r.out);
  EXPECT_EQ(eventsNamed(events, "done").size(), 2u) << r.out;
  const std::vector<json> returned = eventsNamed(events, "returned");
  ASSERT_EQ(returned.size(), 1u) << r.out;
  EXPECT_EQ(returned[0].at("serial"), nullptr);
  EXPECT_EQ(returned[0].at("port"), "bench-1");
  std::vector<std::string> results;
  for (const json& line : historyLines()) results.push_back(line.at("result"));
  EXPECT_EQ(results, (std::vector<std::string>{"done", "back-again", "done"}));
}

// A history line or an event that cannot be written: each board's own result stands (it has its
// image, and what was kept says done), the run's exit code says that a record was lost, and the
// JSON summary agrees; the same for one board and many. /dev/null takes the history's lines.
TEST_F(CliStationTest, ALostRecordFailsTheRunWhileEachBoardsResultStands) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool outBroken;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"history on a full disk", {"--log", "/dev/full", "--json"}, false, 1,
       "The history line could not be written to /dev/full"},
      {"history to /dev/null", {"--log", "/dev/null", "--json"}, false, Ok, nullptr},
      {"events to a closed output", {"--json"}, true, 1,
       "The events could not be written to standard output."},
  };
  for (const bool many : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (many ? ", --all" : ", one board"));
      unplugAll();
      std::vector<sim::SimulatedBoard*> boards;
      for (int i = 0; i < (many ? 3 : 1); ++i) boards.push_back(&addQuickBoard());
      outBroken = c.outBroken;
      std::vector<std::string> args = {"upgrade"};
      if (many) args.push_back("--all");
      args.insert(args.end(), c.args.begin(), c.args.end());

      const CliRun r = run(args);

      EXPECT_EQ(r.code, c.code) << r.err;
      for (const sim::SimulatedBoard* b : boards) EXPECT_EQ(b->receivedImage(), imageFor(*b));
      if (c.says) {
        const std::size_t at = r.err.find(c.says);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.says, at + 1), std::string::npos) << "said once: " << r.err;
      }
      if (c.outBroken) continue;
      const std::vector<json> events = jsonLines(r.out);
      EXPECT_EQ(eventsNamed(events, "done").size(), boards.size());
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().at("event"), "summary");
      EXPECT_EQ(events.back().at("exitCode"), c.code);
    }
  }
  outBroken = false;
}

// The progress of many boards: on a terminal one line per board, redrawn in place, and what went
// wrong said below the block; piped, a line per board per 10 %, prefixed with its port.
TEST_F(CliStationTest, ProgressIsALinePerBoardInPlaceOrEveryTenPercent) {
  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "piped");
    unplugAll();
    const std::size_t first = platform.boardCount();
    for (int i = 0; i < 3; ++i) addQuickBoard();
    platform.board(first + 1).failReport = 5;
    errIsTerminal = terminal;
    const std::string failing = "sim-" + std::to_string(first + 2);

    const CliRun r = run({"load", "--all"});

    EXPECT_EQ(r.code, TransferFailed) << r.err;
    const std::string failure = "hidfw-cli: " + failing + ": ";
    ASSERT_TRUE(contains(r.err, failure)) << r.err;
    if (terminal) {
      const std::size_t lastRedraw = r.err.rfind("\x1b[3A");
      ASSERT_NE(lastRedraw, std::string::npos) << r.err;
      EXPECT_GT(r.err.find(failure), lastRedraw) << r.err;
      const std::string block = r.err.substr(lastRedraw);
      EXPECT_TRUE(contains(block, failing + "  SIM-000" + std::to_string(first + 2) +
                                      "  report-failed"))
          << r.err;
      EXPECT_FALSE(contains(r.err, "Done:")) << r.err;
    } else {
      EXPECT_FALSE(contains(r.err, "\x1b[")) << r.err;
      for (std::size_t i = first; i < first + 3; ++i) {
        const std::string port = "sim-" + std::to_string(i + 1);
        for (const char* tenth : {" 10%  5/50", " 50%  25/50", "100%  50/50"})
          EXPECT_EQ(contains(r.err, port + ": " + tenth), port != failing) << port << tenth;
        EXPECT_EQ(contains(r.err, port + ": Done: the board took all"), port != failing);
      }
    }
  }
}

// An image replaced on disk (a new file renamed over it) while the boards take it: each board's
// history line gives the size and SHA-256 of the very bytes that board received, whichever file
// it had opened.
TEST_F(CliStationTest, TheHistoryDigestIsOfTheBytesEachBoardReceived) {
  const std::vector<std::uint8_t> before = sim::sampleImageBytes(300, 3);
  const std::vector<std::uint8_t> after = sim::sampleImageBytes(20, 4);
  const std::filesystem::path image = images.folder() / "given.bin";
  const auto put = [](const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  put(image, before);
  std::vector<sim::SimulatedBoard*> boards;
  for (int i = 0; i < 4; ++i) boards.push_back(&addQuickBoard());
  std::atomic<bool> replaced{false};
  interruptRequested = [&] {
    if (platform.callCount(CallKind::Send) > 0 && !replaced.exchange(true)) {
      put(images.folder() / "new.bin", after);
      std::filesystem::rename(images.folder() / "new.bin", image);
    }
    return false;
  };

  const CliRun r = run({"load", "--all", "--image", image.string(), "--log", historyPath()});

  EXPECT_EQ(r.code, Ok) << r.err;
  ASSERT_TRUE(replaced);
  std::map<std::string, json> lineOf;
  std::ifstream history(historyPath());
  for (const json& line : jsonLines({std::istreambuf_iterator<char>(history), {}}))
    lineOf[line.at("port")] = line;
  ASSERT_EQ(lineOf.size(), boards.size());
  std::size_t gotTheFirst = 0;
  for (const sim::SimulatedBoard* b : boards) {
    SCOPED_TRACE(b->port());
    const std::vector<std::uint8_t> received = b->receivedImage();
    gotTheFirst += received == before;
    EXPECT_EQ(lineOf[b->port()].at("imageSha256"), sha256Hex(received.data(), received.size()));
    EXPECT_EQ(lineOf[b->port()].at("imageSize"), received.size());
  }
  EXPECT_GE(gotTheFirst, 1u);  // at least the board whose report came first
}

// Standard output that nobody reads (a --json reader that stopped): every board's transfer runs
// to its end meanwhile, and every event is there once the reader reads again.
TEST_F(CliStationTest, BoardsDoNotWaitForAReaderOfTheEvents) {
  // A buffer whose flush waits until the reader is back.
  class StalledReader final : public std::stringbuf {
   public:
    void comeBack() {
      const std::lock_guard lock(m_mutex);
      m_back = true;
      m_changed.notify_all();
    }

   protected:
    int sync() override {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_back; });
      return 0;
    }

   private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_back = false;
  } reader;
  outBuffer = &reader;
  for (int i = 0; i < 4; ++i) addQuickBoard();
  const std::size_t records = 4 * ImageRecords;
  std::atomic<bool> allSent{false};
  std::thread script([&] {
    allSent = eventually([&] { return platform.callCount(CallKind::Send) == records; });
    reader.comeBack();
  });

  const CliRun r = run({"load", "--all", "--json"});
  script.join();

  EXPECT_TRUE(allSent) << "the transfers waited for the reader";
  EXPECT_EQ(r.code, Ok) << r.err;
  const std::vector<json> events = jsonLines(reader.str());
  EXPECT_EQ(eventsNamed(events, "done").size(), 4u);
  EXPECT_EQ(events.back().at("event"), "summary");
}

// Log rotation while --watch runs: the history renamed or deleted between two boards is noticed,
// opened again at its path and said once; each line is in the file its path named when it was
// written.
TEST_F(CliStationTest, WatchFollowsAHistoryRenamedOrDeleted) {
  const std::string rotated = historyPath() + ".1";
  const auto linesIn = [](const std::string& path) {
    std::ifstream in(path);
    return jsonLines({std::istreambuf_iterator<char>(in), {}});
  };
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "renamed");
    unplugAll();
    std::remove(historyPath().c_str());
    std::remove(rotated.c_str());
    sim::SimulatedBoard& first = addQuickBoard();
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    sim::SimulatedBoard* second = nullptr;
    std::atomic<bool> scriptRan{false};
    std::thread script([&] {
      scriptRan = eventually([&] { return linesIn(historyPath()).size() == 1; });
      deleted ? std::remove(historyPath().c_str()) : std::rename(historyPath().c_str(), rotated.c_str());
      second = &addQuickBoard();
      scriptRan = scriptRan && eventually([&] { return linesIn(historyPath()).size() == 1; });
      stop = true;
    });

    const CliRun r = run({"load", "--watch", "--log", historyPath()});
    script.join();

    ASSERT_TRUE(scriptRan) << r.err;
    EXPECT_EQ(r.code, Ok) << r.err;
    const std::vector<json> now = linesIn(historyPath());
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].at("port"), second->port());
    if (!deleted) {
      const std::vector<json> old = linesIn(rotated);
      ASSERT_EQ(old.size(), 1u);
      EXPECT_EQ(old[0].at("port"), first.port());
    }
    const std::string said = "history file " + historyPath() + " was renamed or deleted";
    const std::size_t at = r.err.find(said);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said, at + 1), std::string::npos) << r.err;
  }
}

// A board plugged in whose node refuses this user for a moment (udev has not yet applied its
// access list) is flashed once it opens, with no cannot-open event or history line; one refused
// for good is reported once, and not before the grace time, with what may open it.
TEST_F(CliStationTest, WatchLooksAgainAtABoardRefusedRightAfterItWasPluggedIn) {
  sim::SimulatedBoard& late = addQuickBoard([](sim::BoardConfig& c) { c.openRefusedFor = 700ms; });
  sim::SimulatedBoard& never =
      addQuickBoard([](sim::BoardConfig& c) { c.openRefusedFor = Clock::Duration::max(); });
  const auto historyLines = [this] {
    std::ifstream in(historyPath());
    return jsonLines({std::istreambuf_iterator<char>(in), {}});
  };
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  std::atomic<bool> scriptRan{false};
  const auto begun = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration reportedAfter{};
  std::thread script([&] {
    scriptRan = eventually([&] { return historyLines().size() == 2; });
    reportedAfter = std::chrono::steady_clock::now() - begun;
    scriptRan = scriptRan && listedAgain(3);
    stop = true;
  });

  const CliRun r =
      run({"upgrade", "--watch", "--json", "--log", historyPath(), "--timeout", "5"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, static_cast<int>(ExitCode::CannotOpen)) << r.err;
  EXPECT_EQ(late.reports().size(), 1 + ImageRecords);
  EXPECT_EQ(late.receivedImage(), imageFor(late));
  EXPECT_TRUE(never.reports().empty());
  EXPECT_GE(reportedAfter, std::chrono::steady_clock::duration(2s));
  const std::vector<json> events = jsonLines(r.out);
  const std::vector<json> done = eventsNamed(events, "done");
  ASSERT_EQ(done.size(), 1u) << r.out;
  EXPECT_EQ(done[0].at("port"), late.port());
  const std::vector<json> failed = eventsNamed(events, "failed");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  EXPECT_EQ(failed[0].at("port"), never.port());
  EXPECT_FALSE(failed[0].at("next").get<std::string>().empty());
  const std::vector<json> history = historyLines();
  ASSERT_EQ(history.size(), 2u);
  std::set<std::string> ports;
  for (const json& line : history) ports.insert(line.at("port").get<std::string>());
  EXPECT_EQ(ports, (std::set<std::string>{late.port(), never.port()}));
  EXPECT_TRUE(contains(r.err, "Summary: 1 of 2 boards done")) << r.err;
}

// Without --watch the same grace: a bench plugs its boards and starts the run at once. A board
// refused for a moment is flashed; one refused for good ends the run with exit 5.
TEST_F(CliStationTest, AllAndOneBoardLookAgainAtABoardRefusedForAMoment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Clock::Duration refusedFor;
    int code;
  };
  const Case cases[] = {
      {"--all, refused for a moment", {"upgrade", "--all", "--json"}, 700ms, Ok},
      {"one board, refused for a moment", {"upgrade", "--json"}, 700ms, Ok},
      {"--all, refused for good", {"upgrade", "--all", "--json"}, Clock::Duration::max(),
       static_cast<int>(ExitCode::CannotOpen)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board =
        addQuickBoard([&](sim::BoardConfig& config) { config.openRefusedFor = c.refusedFor; });

    const CliRun r = run(c.args);

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(board.reports().size(), c.code == Ok ? 1 + ImageRecords : 0u);
    EXPECT_EQ(eventsNamed(jsonLines(r.out), "failed").size(), c.code == Ok ? 0u : 1u) << r.out;
  }
}

// The system's threads, but the `refused` calls (counted from 1) fail as `fail` makes them.
ThreadStarter refusingThreads(const std::set<int>& refused, const std::function<void()>& fail,
                              std::atomic<int>& calls) {
  return [refused, fail, &calls](std::function<void()> work) {
    if (refused.count(++calls)) fail();
    return std::thread(std::move(work));
  };
}

const std::function<void()> NoThread = [] { throw std::system_error(EAGAIN, std::generic_category()); };
const std::function<void()> NoMemory = [] { throw std::bad_alloc(); };

// A board whose job gets no thread (a limit on tasks: EAGAIN) or no memory fails alone, before its
// loader command: it is sent nothing, closed, and has its failed event, its history line and its
// place in the summary, with exit code 1; the boards before and after it are updated.
TEST_F(CliStationTest, ABoardWhoseJobCannotStartFailsAloneAndIsSentNothing) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* lacking;
  };
  const Case cases[] = {
      {"no thread", NoThread, "no thread (Resource temporarily unavailable)"},
      {"no memory", NoMemory, "no memory (Cannot allocate memory)"},
  };
  constexpr std::size_t Boards = 6, Refused = 3;  // the third board's thread
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::remove(historyPath().c_str());
    std::vector<sim::SimulatedBoard*> boards;
    for (std::size_t i = 0; i < Boards; ++i) boards.push_back(&addQuickBoard());
    std::atomic<int> calls{0};
    startThread = refusingThreads({Refused}, c.fail, calls);
    const std::string refusedPort = boards[Refused - 1]->port();

    const CliRun r = run({"upgrade", "--all", "--json", "--log", historyPath()});

    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(calls, static_cast<int>(Boards));
    for (const sim::SimulatedBoard* b : boards) {
      SCOPED_TRACE(b->port());
      if (b->port() == refusedPort) {
        EXPECT_TRUE(b->reports().empty());
        EXPECT_EQ(b->appearances(), 1);
      } else {
        EXPECT_EQ(b->receivedImage(), imageFor(*b));
      }
    }
    EXPECT_EQ(platform.openHandleCount(), 0u);

    const std::vector<json> events = jsonLines(r.out);
    for (const json& e : eventsNamed(events, "loader-command-sent")) EXPECT_NE(e.at("port"), refusedPort);
    EXPECT_EQ(eventsNamed(events, "done").size(), Boards - 1);
    const std::vector<json> failed = eventsNamed(events, "failed");
    ASSERT_EQ(failed.size(), 1u) << r.out;
    EXPECT_EQ(failed[0].at("port"), refusedPort);
    EXPECT_EQ(failed[0].at("result"), "cannot-start");
    EXPECT_EQ(failed[0].at("exitCode"), 1);
    EXPECT_EQ(failed[0].at("records"), 0);
    const std::string message = failed[0].at("message").get<std::string>();
    EXPECT_TRUE(contains(message, c.lacking)) << message;
    EXPECT_TRUE(contains(message, "Nothing was sent to the board.")) << message;
    EXPECT_TRUE(contains(failed[0].at("next").get<std::string>(),
                         "upgrade --board " + refusedPort))
        << failed[0].at("next");
    EXPECT_TRUE(contains(r.err, message)) << r.err;
    const std::vector<json> summary = eventsNamed(events, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("exitCode"), 1);
    ASSERT_EQ(summary[0].at("boards").size(), Boards);
    for (const json& b : summary[0].at("boards"))
      EXPECT_EQ(b.at("result"), b.at("port") == refusedPort ? "cannot-start" : "done");

    std::ifstream history(historyPath());
    const std::vector<json> lines =
        jsonLines({std::istreambuf_iterator<char>(history), std::istreambuf_iterator<char>()});
    ASSERT_EQ(lines.size(), Boards);
    for (const json& line : lines)
      EXPECT_EQ(line.at("result"), line.at("port") == refusedPort ? "cannot-start" : "done");
    EXPECT_TRUE(contains(r.err, "Summary: 5 of 6 boards done")) << r.err;
  }
}

// --watch does not try again a board whose job could not start while it stays on its port: it is
// done with, as a board whose job ended. Unplugged and plugged in again once the port is armed
// again, it is updated.
TEST_F(CliStationTest, WatchTakesABoardWhoseJobCouldNotStartAgainOnlyWhenPluggedInAgain) {
  sim::SimulatedBoard& board = addQuickBoard();
  std::atomic<int> calls{0};
  startThread = refusingThreads({1}, NoThread, calls);
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  std::atomic<bool> scriptRan{false}, sentNothingFirst{false};
  std::thread script([&] {
    scriptRan = eventually([&] { return calls == 1; }) && listedAgain(5);
    sentNothingFirst = board.reports().empty() && calls == 1;
    board.unplug();
    scriptRan = scriptRan && listedAgain(3);
    board.plug();
    scriptRan = scriptRan && eventually([&] {
                  return board.imageReportsSinceAppearance() == ImageRecords;
                }) && listedAgain(3);
    stop = true;
  });

  const CliRun r = run({"upgrade", "--watch", "--json", "--rearm", "0"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_TRUE(sentNothingFirst);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(board.reports().size(), 1 + ImageRecords);
  EXPECT_EQ(board.receivedImage(), imageFor(board));
  const std::vector<json> events = jsonLines(r.out);
  const std::vector<json> failed = eventsNamed(events, "failed");
  ASSERT_EQ(failed.size(), 1u) << r.out;
  EXPECT_EQ(failed[0].at("result"), "cannot-start");
  EXPECT_EQ(eventsNamed(events, "done").size(), 1u);
  EXPECT_EQ(eventsNamed(events, "loader-command-sent").size(), 1u);
  EXPECT_TRUE(contains(r.err, "Summary: 1 of 2 boards done")) << r.err;
}

// Without --all nothing changes: several boards and no --board are refused, even with --json.
TEST_F(CliStationTest, WithoutAllSeveralBoardsAreStillRefused) {
  for (int i = 0; i < 3; ++i) addQuickBoard();
  for (const auto& args : {std::vector<std::string>{"upgrade"},
                           std::vector<std::string>{"load", "--json"}}) {
    const CliRun r = run(args);
    EXPECT_EQ(r.code, 4) << r.err;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(platform.board(i).reports().empty());
  }
}

// A board that another run on this computer is updating (its lock held) is sent nothing and ends
// alone, naming who holds it; the others are updated; once the lock is let go, it is updated.
TEST_F(CliStationTest, ABoardAnotherRunHoldsIsSentNothing) {
  boardLocks = images.folder();
  sim::SimulatedBoard& held = addQuickBoard();
  sim::SimulatedBoard& free = addQuickBoard();
  BoardLock::Taken other = BoardLock::take(*boardLocks, held.port());
  ASSERT_TRUE(other.lock);

  const CliRun r = run({"upgrade", "--all", "--json", "--log", historyPath()});

  EXPECT_EQ(r.code, 5) << r.err;
  EXPECT_TRUE(held.reports().empty());
  EXPECT_EQ(free.receivedImage(), imageBytes());
  EXPECT_TRUE(contains(r.err, "is being updated by process " + std::to_string(::getpid())))
      << r.err;
  const std::vector<json> history = historyLines();
  ASSERT_EQ(history.size(), 2u);
  for (const json& line : history)
    EXPECT_EQ(line.at("result"), line.at("port") == held.port() ? "in-use" : "done") << line;

  other.lock.reset();
  EXPECT_EQ(run({"upgrade", "--board", held.port(), "-q"}).code, 0);
  EXPECT_EQ(held.receivedImage(), imageBytes());
  // While this run has the board, another cannot have it; the run lets go of it at its end.
  EXPECT_TRUE(BoardLock::take(*boardLocks, held.port()).lock);
}

}  // namespace
}  // namespace hidfw::cli::testing
