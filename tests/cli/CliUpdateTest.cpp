// upgrade and load against simulated boards: what reaches the board, the exit code, and what the
// user is told to do next.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "CliTestSupport.h"
#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"
#include "update/UpdateJob.h"

namespace hidfw::cli::testing {
namespace {

using sim::LoaderBehaviour;
using namespace std::chrono_literals;

// Runs the command line in process against the fixture's simulated boards and checks what came of
// it. A test plugs in boards, sets how they behave or fail, calls run() with the arguments, then
// compares the exit code, the text on the two output streams, and the reports the boards recorded.
// Time is the fixture's simulated clock, so waits and rates come out as exact numbers. Fixture
// state, such as the count of backends made, lasts for a whole test, so loops unplug the last
// round's boards or compare with a count taken before the run.
constexpr int Ok = 0, Usage = 2, NoBoard = 3, Several = 4, CannotOpen = 5, BadImage = 6,
              TransferFailed = 7, DidNotReturn = 8, Interrupted = 130;

// An upgrade first sends the loader command and follows the board through its restart, while load
// sends the records to the board as it stands. Both must end with the same bytes on the board, so
// the number of appearances is what tells the two ways apart.
TEST_F(CliTest, UpgradeAndLoadLeaveExactlyTheImageOnTheBoard) {
  struct Case {
    const char* command;
    int appearances;  // 2: it restarted into its loader on the way
  };
  for (const Case c : {Case{"upgrade", 2}, Case{"load", 1}}) {
    SCOPED_TRACE(c.command);
    // The last round's board has to go first: with two boards attached the command would refuse to
    // choose and end with exit code 4.
    unplugAll();
    sim::SimulatedBoard& board = addBoard();

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.receivedImage(), imageBytes());
    EXPECT_EQ(board.appearances(), c.appearances);
    // The upgrade loses its first handle when the board restarts and needs another for the loader.
    // Both must be closed by the end, and the old one must not be used once its board has gone.
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(platform.staleHandleUses(), 0u);
    EXPECT_TRUE(contains(r.err, "Done")) << r.err;
    // What is said to the user goes to standard error, which leaves standard output to listings,
    // events and help.
    EXPECT_EQ(r.out, "");
  }
}

// With two accepted boards and no --board the program must not pick one. It sends nothing, not
// even the loader command, and names both so that the user can choose.
TEST_F(CliTest, SeveralBoardsAreListedAndNotGuessed) {
  sim::SimulatedBoard& first = addBoard(u"SIM-0001");
  sim::SimulatedBoard& second = addBoard(u"SIM-0002");

  const CliRun r = run({"upgrade"});

  EXPECT_EQ(r.code, Several);
  for (const auto* b : {&first, &second}) {
    EXPECT_TRUE(contains(r.err, b->path())) << r.err;
    EXPECT_TRUE(b->reports().empty());
  }
  EXPECT_TRUE(contains(r.err, "SIM-0002")) << r.err;
  EXPECT_TRUE(contains(r.err, "--board")) << r.err;
}

TEST_F(CliTest, BoardOptionMatchesAPathAPortOrASerialNumber) {
  struct Case {
    const char* name;
    // A function, not a string, because the path and the port are known only once the round's
    // board has been added.
    std::function<std::string(const sim::SimulatedBoard&)> board;
    int code;
  };
  const Case cases[] = {
      {"path", [](const auto& b) { return b.path(); }, Ok},
      {"serial", [](const auto&) { return "SIM-0002"; }, Ok},
      {"port", [](const auto& b) { return b.port(); }, Ok},
      {"neither", [](const auto&) { return "SIM-0009"; }, NoBoard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& first = addBoard(u"SIM-0001");
    sim::SimulatedBoard& second = addBoard(u"SIM-0002");

    const CliRun r = run({"load", "--board", c.board(second)});

    EXPECT_EQ(r.code, c.code) << r.err;
    // The chosen board is the second one added, so a program that ignored --board and took the
    // first would fail here.
    EXPECT_TRUE(first.reports().empty());
    // In the round that matches neither board the expected image is empty: a serial number that is
    // not found must not fall back to a board that is there.
    EXPECT_EQ(second.receivedImage(), c.code == Ok ? imageBytes() : std::vector<std::uint8_t>{});
  }
}

// The board that comes back from its restart must be the chosen one, as far as its serial
// number tells; another board (listed first) stays attached meanwhile.
TEST_F(CliTest, BoardSerialNumberHoldsAcrossTheRestart) {
  // The serial number the board gives once it is in its loader. Left unset, the upgrade goes
  // through as usual. An empty one cannot contradict the choice, so the board is taken and the
  // user is told. A different one, BOOT, means another board: it is refused until the wait runs
  // out, and the message names it.
  struct Case {
    std::optional<std::u16string> loaderSerial;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {std::nullopt, Ok, "Done"},
      {u"", Ok,
       "the board reports no serial number in its loader; taking the first accepted board"},
      {u"BOOT", DidNotReturn, "BOOT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    unplugAll();
    sim::SimulatedBoard& other = addBoard(u"SIM-0001");
    sim::SimulatedBoard& chosen = addBoard(u"SIM-0002");
    chosen.config().loaderSerialNumber = c.loaderSerial;

    const CliRun r = run({"upgrade", "--board", "SIM-0002", "--timeout", "5"});

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    // The other board is attached and acceptable during the whole wait, so a wait that took
    // whatever accepted board it saw would send the image to it.
    EXPECT_TRUE(other.reports().empty());
    if (c.code == Ok) {
      EXPECT_EQ(chosen.receivedImage(), imageBytes());
    }
  }
}

TEST_F(CliTest, BoardThatNeverComesBackEndsTheWaitWithNothingSentAfterTheLoaderCommand) {
  sim::SimulatedBoard& board = addBoard();
  board.config().loaderBehaviour = LoaderBehaviour::NeverReturn;

  const CliRun r = run({"upgrade", "--timeout", "3"});

  // The wait running out has its own code, 8, distinct from 3 for no board at the start, because
  // here the board has already been told to restart.
  EXPECT_EQ(r.code, DidNotReturn);
  ASSERT_EQ(board.reports().size(), 1u);  // the loader command
  EXPECT_TRUE(contains(r.err, "3.0 s")) << r.err;
  // The advice is load, not upgrade, since the loader command has already been sent, and it
  // repeats the timeout the user gave.
  EXPECT_TRUE(contains(r.err, "hidfw-cli load --timeout 3")) << r.err;
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

// The image is checked before the loader command goes out. Otherwise an upgrade with a bad image
// would leave the board restarted into its loader with nothing to load.
TEST_F(CliTest, UnfitImageIsRefusedBeforeAnythingIsSent) {
  // One byte more than a whole record, so the size does not divide into records.
  const std::string shortFile = writeFile("short.bin", ImageRecordSize + 1);
  const std::string missing = (images.folder() / "missing.bin").string();
  // One board serves all four runs. Its list of reports is never cleared, so a report sent in any
  // run would also show in the later ones.
  sim::SimulatedBoard& board = addBoard();
  for (const char* command : {"upgrade", "load"}) {
    for (const std::string& image : {shortFile, missing}) {
      SCOPED_TRACE(std::string(command) + " " + image);
      const CliRun r = run({command, "--image", image});

      EXPECT_EQ(r.code, BadImage);
      EXPECT_TRUE(contains(r.err, image)) << r.err;
      EXPECT_TRUE(board.reports().empty());
      EXPECT_EQ(platform.openHandleCount(), 0u);
    }
  }
}

// A refused record ends the transfer at once: the refused report is the last one the board sees,
// with no retry and no further records. A board whose reports cannot hold a record is found out
// before the first is sent.
TEST_F(CliTest, FailedTransferStopsAtTheFailureAndSaysHowToFinish) {
  sim::BoardConfig shortReports;
  shortReports.identity.reportDescriptor = sim::vendorFeatureDescriptor(8);
  struct Case {
    const char* name;
    const char* command;
    sim::BoardConfig config;
    std::optional<std::size_t> failReport;
    std::size_t reports;  // what the board got, the refused one last
    const char* says;
  };
  // The loader command does not count towards failReport. With 5, load stops at the board's 5th
  // report, and upgrade at its 6th: 1 loader command and 5 records. Both are told to finish with
  // load, as the upgraded board is in its loader by then.
  const Case cases[] = {
      {"load, record 5 refused", "load", {}, 5, 5, "hidfw-cli load"},
      {"upgrade, record 5 refused", "upgrade", {}, 5, 1 + 5, "hidfw-cli load"},
      {"reports too short for a record", "load", shortReports, std::nullopt, 0,
       "cannot take firmware"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = platform.addBoard(c.config);
    board.failReport = c.failReport;

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, TransferFailed) << r.err;
    ASSERT_EQ(board.reports().size(), c.reports);
    // The board with short reports was sent nothing, and back() on an empty vector is undefined.
    if (c.reports) {
      EXPECT_FALSE(board.reports().back().accepted);
    }
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(platform.openHandleCount(), 0u);
  }
}

// The program asks for an interrupt between steps, and the three cases stop it at different
// stages. The advice depends on how far it got: load once the board has been told to restart or
// has taken records, upgrade while it is untouched.
TEST_F(CliTest, InterruptStopsBetweenReportsClosesTheBoardAndNamesTheFinishingCommand) {
  struct Case {
    const char* name;
    const char* command;
    std::function<bool(const sim::SimulatedBoard&)> stopWhen;
    std::size_t reports;
    const char* condition;
    const char* finish;
  };
  // Stopping at 10 or more yet counting exactly 10 reports shows that the question is asked after
  // each report. The second case becomes true only when the loader command has arrived and the
  // board has left the bus, which puts the stop inside the wait.
  const Case cases[] = {
      {"mid-transfer", "load", [](const auto& b) { return b.reports().size() >= 10; }, 10,
       "stopped after 10 of 50 records", "hidfw-cli load"},
      {"waiting for the restart", "upgrade",
       [](const auto& b) { return !b.reports().empty() && !b.present(); }, 1,
       "told to restart into its loader", "hidfw-cli load"},
      {"before anything was sent", "upgrade", [](const auto&) { return true; }, 0, "left as it was",
       "hidfw-cli upgrade"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    // The program's question is answered from the live state of this round's board, so the hook is
    // set again once that board exists.
    interruptRequested = [&] { return c.stopWhen(board); };

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, Interrupted);
    EXPECT_EQ(board.reports().size(), c.reports);
    EXPECT_TRUE(contains(r.err, c.condition)) << r.err;
    EXPECT_TRUE(contains(r.err, c.finish)) << r.err;
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(platform.staleHandleUses(), 0u);
  }
}

TEST_F(CliTest, BoardThatCannotBeOpenedIsReportedWithTheFix) {
  sim::SimulatedBoard& board = addBoard();
  // No failOpenTimes is set here, so the refusal lasts for the whole run.
  board.failOpen = ApiError::PermissionDenied;

  const CliRun r = run({"upgrade"});

  EXPECT_EQ(r.code, CannotOpen);
  EXPECT_TRUE(contains(r.err, "permission denied")) << r.err;
  EXPECT_TRUE(contains(r.err, "udev rule")) << r.err;
  EXPECT_TRUE(contains(r.err, "unplug the board and plug it in again")) << r.err;
  EXPECT_TRUE(board.reports().empty());
}

// The advice for a board this user may not open follows what the system says, in every command
// that can meet one; the system is asked only then.
TEST_F(CliTest, BoardThisUserMayNotOpenGetsTheFixForWhatTheSystemSays) {
  const std::string rule = "/usr/lib/udev/rules.d/70-hidfw.rules";
  struct Case {
    AccessFacts facts;
    std::string fix;
  };
  // The first case has no facts about a rule, and the advice is to install the package. The other
  // two share the same facts and look for two parts of one message: the rule that is there, and
  // the command that adds the user to the group.
  const Case cases[] = {
      {{}, std::string("Install the ") + config::RulePackage + " package"},
      {{rule, "bench", false, false}, "The udev rule " + rule},
      {{rule, "bench", false, false}, "'sudo adduser bench plugdev'"},
  };
  addBoard().failOpen = ApiError::PermissionDenied;
  for (const Case& c : cases) {
    access = c.facts;
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"upgrade"}, {"load", "--all"}, {"list"}, {"list", "--json"}}) {
      SCOPED_TRACE(args.back() + ": " + c.fix);
      const CliRun r = run(args);
      // The streams are searched together because the advice may be on either one, depending on
      // the command.
      EXPECT_TRUE(contains(r.err + r.out, c.fix)) << r.err << r.out;
    }
  }
  // The count of questions put to the system so far. Once the board opens normally again, a
  // listing must leave it unchanged, which shows that the system is asked only after a refusal.
  const int probes = accessProbes;
  EXPECT_GT(probes, 0);
  platform.board(0).failOpen.reset();
  EXPECT_EQ(run({"list"}).code, 0);
  EXPECT_EQ(accessProbes, probes);
}

TEST_F(CliTest, NoBoardAttached) {
  const CliRun r = run({"upgrade"});
  EXPECT_EQ(r.code, NoBoard);
  EXPECT_TRUE(contains(r.err, "No accepted board is attached")) << r.err;
}

TEST_F(CliTest, LoadWaitsForTheBoardToAppearOnlyWhenAskedTo) {
  sim::SimulatedBoard& board = addBoard();
  // The loader command by hand, as an upgrade stopped right after it would have left the board.
  std::unique_ptr<HidDevice> device;
  ASSERT_TRUE(platform.open(board.path(), OpenMode::Blocking, device).ok());
  ASSERT_TRUE(device->sendFeatureReport(buildLoaderReport(65, config::LoaderSignature)).ok());
  // Closes the handle before the command runs, so that the program starts with no other user of
  // the board.
  device.reset();
  // Long enough for the board to have left the bus, too short for it to be back. The first load
  // below therefore finds nothing and gives up at once, and the second has something to wait for.
  clock.advance(std::chrono::milliseconds(100));

  const CliRun now = run({"load"});
  EXPECT_EQ(now.code, NoBoard);
  EXPECT_TRUE(contains(now.err, "--timeout")) << now.err;

  const CliRun waited = run({"load", "--timeout", "5"});
  EXPECT_EQ(waited.code, Ok) << waited.err;
  // The load found the board in its loader and left it there.
  EXPECT_TRUE(board.inLoader());
  EXPECT_EQ(board.receivedImage(), imageBytes());
}

// The wait for a board to appear is the same for every output: --json and --all wait as long,
// say so, keep the --timeout hint when none was given, and with --json the refusal is an event
// with its exit code, followed by the summary.
TEST_F(CliTest, LoadWaitsForABoardTheSameWayWhateverTheOutput) {
  using Args = std::vector<std::string>;
  // Four outputs times two timeouts give eight runs, none with a board attached. A timeout of 0
  // must behave as no wait at all.
  for (const Args& extra : {Args{}, Args{"--json"}, Args{"--all"}, Args{"--all", "--json"}}) {
    const bool json = std::find(extra.begin(), extra.end(), "--json") != extra.end();
    SCOPED_TRACE(extra.empty() ? "plain" : extra.front() + (extra.size() > 1 ? " --json" : ""));
    for (const char* timeout : {"2", "0"}) {
      Args args = {"load", "--timeout", timeout};
      args.insert(args.end(), extra.begin(), extra.end());
      // Read from the simulated clock, so the length of the wait can be checked. A timeout of 2
      // must take at least 2 s and less than 3 s; a timeout of 0 must take less than 1 s.
      const Clock::Duration from = clock.now();

      const CliRun r = run(args);

      EXPECT_EQ(r.code, NoBoard) << r.err;
      const Clock::Duration waited = clock.now() - from;
      EXPECT_GE(waited, std::chrono::seconds(std::stoi(timeout))) << r.err;
      EXPECT_LT(waited, std::chrono::seconds(std::stoi(timeout) + 1)) << r.err;
      EXPECT_EQ(contains(r.err, "Waiting up to 2.0 s"), timeout == std::string("2")) << r.err;
      // Only a run that did not wait is told about --timeout. One that has just waited 2 s already
      // knows the option.
      const bool hint = timeout == std::string("0");
      EXPECT_EQ(contains(r.err, "wait for it with --timeout SECONDS"), hint) << r.err;
      if (!json) {
        EXPECT_EQ(r.out, "");
        continue;
      }
      const std::vector<nlohmann::json> events = jsonLines(r.out);
      ASSERT_EQ(events.size(), 2u) << r.out;
      EXPECT_EQ(events[0].at("event"), "failed");
      EXPECT_EQ(events[0].at("exitCode"), NoBoard);
      EXPECT_EQ(events[0].at("result"), "no-board");
      // No board was found, so the event has no port to name. The key is still there, as null, so
      // a reader of the events need not test for it.
      EXPECT_TRUE(events[0].at("port").is_null());
      // The event's message is text that also stands on standard error, so the two outputs cannot
      // tell different stories.
      EXPECT_TRUE(contains(r.err, events[0].at("message").get<std::string>())) << r.err;
      EXPECT_EQ(contains(events[0].at("next").get<std::string>(), "--timeout SECONDS"), hint);
      EXPECT_EQ(events[1].at("event"), "summary");
      EXPECT_EQ(events[1].at("exitCode"), NoBoard);
    }
  }
}

// One board with --json: the words of one board on standard error, the events of many on
// standard output.
TEST_F(CliTest, OneBoardWithJsonHasItsOwnWordsAndTheEventsOfMany) {
  addBoard();

  const CliRun r = run({"upgrade", "--json"});

  ASSERT_EQ(r.code, Ok) << r.err;
  // The image line begins its line without a board's name in front. The prefix and the summary
  // line belong to runs with many boards, and --json alone must not bring them in.
  EXPECT_TRUE(contains(r.err, "\nImage: ")) << r.err;
  EXPECT_FALSE(contains(r.err, "sim-1: ")) << r.err;
  EXPECT_FALSE(contains(r.err, "Summary:")) << r.err;
  std::vector<std::string> names;
  // Progress events are left out so that the list holds the stages of the job, in order, whatever
  // number of steps the transfer reports.
  for (const nlohmann::json& e : jsonLines(r.out))
    if (e.at("event") != "progress") names.push_back(e.at("event"));
  const std::vector<std::string> expected = {"found", "loader-command-sent", "left", "appeared",
                                             "back", "sending", "done", "summary"};
  EXPECT_EQ(names, expected) << r.out;
}

// The system's notices wake the wait: the board is seen gone at its leaving and back at its return,
// not at the next of the looks every 500 ms, which go on as they were. -v says each stage as it is
// reached, the end says when the board was back, and the events and the history carry the times.
TEST_F(CliTest, UpgradeSeesTheBoardLeaveAndComeBackAtTheSystemsNotice) {
  sim::SimulatedBoard& board = addBoard();
  board.config().leaveDelay = 20ms;
  // The return is counted from the leaving, so the board is back 20 + 1230 = 1250 ms after the
  // command. That lies between the looks at 1000 and 1500 ms, so only a notice can give 1250.
  board.config().returnDelay = 1230ms;  // between two looks
  const std::string history = (images.folder() / "history.jsonl").string();

  const CliRun r = run({"upgrade", "--json", "-v", "--log", history});

  ASSERT_EQ(r.code, Ok) << r.err;
  std::map<std::string, nlohmann::json> events;
  // emplace keeps the first event of each name, so a later one of the same name does not replace
  // the time being checked.
  for (const nlohmann::json& e : jsonLines(r.out)) events.emplace(e.at("event"), e);
  // Checked before the lookups because operator[] would add a missing event as null, and at() on
  // null throws instead of failing with the output shown.
  ASSERT_TRUE(events.count("left") && events.count("appeared") && events.count("back")) << r.out;
  EXPECT_EQ(events["left"].at("after"), 0.02);
  EXPECT_EQ(events["left"].at("by"), "notice");
  EXPECT_EQ(events["appeared"].at("after"), 1.25);
  EXPECT_EQ(events["appeared"].at("path"), board.path());
  EXPECT_EQ(events["appeared"].at("accepted"), true);
  EXPECT_EQ(events["back"].at("after"), 1.25);
  const nlohmann::json& wait = events["done"].at("wait");
  EXPECT_EQ(wait.at("left"), 0.02);
  EXPECT_EQ(wait.at("back"), 1.25);
  EXPECT_GE(wait.at("firstRecord").get<double>(), 1.25);
  EXPECT_GT(wait.at("transfer").get<double>(), 0.0);
  std::ifstream in(history);
  const std::vector<nlohmann::json> lines =
      jsonLines(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(lines.size(), 1u);
  // The history line and the done event must carry the same times, so that either one can be used
  // to study a slow restart.
  EXPECT_EQ(lines[0].at("wait"), wait);

  for (const char* said : {"20 ms: the board has left the bus (the system's notice)",
                           "1250 ms: a device appeared on its port: /sim/hidraw1 (1209:0001, "
                           "accepted)",
                           "1250 ms: opened /sim/hidraw1", "ms: it took the first record",
                           "The board was back 1250 ms after the command to restart (it left "
                           "after 20 ms)."})
    EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;

  // The looks every 500 ms after the loader command went on between the notices.
  Clock::Duration commandAt{};
  // The first handle closed is the one the loader command was sent on, so its closing marks when
  // the wait starts. Zero stands for not yet found, which keeps later closings from moving it.
  for (const sim::PlatformCall& c : platform.calls())
    if (c.kind == sim::CallKind::Close && commandAt == Clock::Duration{}) commandAt = c.at;
  std::vector<Clock::Duration> lookedAt;
  // Listings up to that moment belong to the search for the board and are not part of the wait.
  for (const sim::PlatformCall& c : platform.calls())
    if (c.kind == sim::CallKind::List && c.at > commandAt) lookedAt.push_back(c.at - commandAt);
  // 20 and 1250 ms are the looks woken by notices; 500 and 1000 ms are the regular ones. Had a
  // notice restarted the 500 ms period, the regular looks would have come at 520 and 1020 ms.
  const std::vector<Clock::Duration> expected = {20ms, 500ms, 1000ms, 1250ms};
  EXPECT_EQ(lookedAt, expected);
}

// The node of the board back refuses this user (EACCES) at first, as until udev has set it up:
// the upgrade opens it as soon as it may, and says it as a permission problem, with the fix, only
// when that lasts to the end of the wait.
TEST_F(CliTest, UpgradeTriesTheBoardBackAgainWhileItsNodeRefusesThisUser) {
  struct Case {
    const char* name;
    Clock::Duration refusedFor;
    int code;
    std::vector<std::string> said;
  };
  // The board is back at 20 + 1500 = 1520 ms, and the first try to open it fails then. Refused for
  // 700 ms, it opens at 2220 ms. Refused for 10 s, it outlasts the timeout of 5 s, and the run
  // ends with 8, the code of a wait that failed, though the message gives the permission problem
  // and its fix.
  const Case cases[] = {
      {"for 700 ms", 700ms, Ok,
       {"1520 ms: it could not be opened: open ", "2220 ms: opened "}},
      {"to the end of the wait", 10s, DidNotReturn,
       {"after the command but could not be opened: open ", "udev rule"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    board.config().leaveDelay = 20ms;
    board.config().returnDelay = 1500ms;
    board.config().loaderOpenRefusedFor = c.refusedFor;

    const CliRun r = run({"upgrade", "--json", "-v", "--timeout", "5"});

    EXPECT_EQ(r.code, c.code) << r.err;
    for (const std::string& said : c.said) EXPECT_TRUE(contains(r.err, said)) << said << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, board.path() + ": permission denied")) << r.err;
    std::vector<nlohmann::json> failed;
    for (const nlohmann::json& e : jsonLines(r.out))
      if (e.at("event") == "open-failed") failed.push_back(e);
    ASSERT_FALSE(failed.empty()) << r.out;
    // The first failure comes at the moment of the return, not at a later regular look. Tries
    // after it may add further events, so only the first is checked.
    EXPECT_EQ(failed.front().at("after"), 1.52);
    EXPECT_EQ(failed.front().at("error"), "permission denied");
    EXPECT_EQ(board.receivedImage().empty(), c.code != Ok);
  }
}

TEST_F(CliTest, LoadWaitsOutABoardThatCannotBeOpenedYet) {
  sim::SimulatedBoard& board = addBoard();
  board.failOpen = ApiError::PermissionDenied;  // as before the system applies its permissions
  // Two opens are refused and the third works. With a timeout given, a board that is attached but
  // cannot be opened is something to wait for, not an error that ends the run.
  board.failOpenTimes = 2;

  const CliRun r = run({"load", "--timeout", "5"});

  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(board.receivedImage(), imageBytes());
}

TEST_F(CliTest, ProgressIsAPlainLineEveryTenPercentWhenNotOnATerminal) {
  addBoard();
  const CliRun r = run({"load"});
  ASSERT_EQ(r.code, Ok) << r.err;

  std::vector<std::string> percents;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    // A carriage return would overwrite text on a terminal but only clutter a log file, so none
    // may appear here.
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // A line counts only if it has both a percent sign and the word records. The text up to the
    // sign keeps its padding, which is why 10% is expected with a space in front. With 50 records,
    // each line stands for 5 more.
    if (const auto at = line.find('%'); at != std::string::npos && contains(line, "records"))
      percents.push_back(line.substr(0, at + 1));
  }
  const std::vector<std::string> expected = {" 10%", " 20%", " 30%", " 40%", " 50%",
                                             " 60%", " 70%", " 80%", " 90%", "100%"};
  EXPECT_EQ(percents, expected) << r.err;
  EXPECT_TRUE(contains(r.err, "100%  50/50 records  40.0 kB/s  0:00 left")) << r.err;
}

// On a terminal each state starts with a carriage return and overwrites the one before, beginning
// at 0%. Only the last ends in a newline, so that what follows starts on its own line.
TEST_F(CliTest, ProgressIsRedrawnInPlaceOnATerminal) {
  addBoard();
  errIsTerminal = true;
  const CliRun r = run({"load"});
  ASSERT_EQ(r.code, Ok) << r.err;
  EXPECT_TRUE(contains(r.err, "\r  0%  0/50 records")) << r.err;
  EXPECT_TRUE(contains(r.err, "\r100%  50/50 records  40.0 kB/s  0:00 left\n")) << r.err;
}

// The option works before and after the command. It silences progress and success, but an error
// must still be said.
TEST_F(CliTest, QuietWritesOnlyErrors) {
  addBoard();
  EXPECT_EQ(run({"-q", "load"}).err, "");
  const CliRun r = run({"load", "-q", "--image", "missing.bin"});
  EXPECT_EQ(r.code, BadImage);
  EXPECT_TRUE(contains(r.err, "missing.bin")) << r.err;
}

// At -v a single report line appears although every record is sent; at -vv there is one line per
// record. Opening the board and reading its strings are logged at both levels.
TEST_F(CliTest, VerboseLogsPlatformCallsAndEveryReportOnlyWhenTwice) {
  struct Case {
    const char* flag;
    std::size_t reportLines;
  };
  for (const Case c : {Case{"-v", 1}, Case{"-vv", ImageRecords}}) {
    SCOPED_TRACE(c.flag);
    unplugAll();
    addBoard();

    const CliRun r = run({c.flag, "load"});

    ASSERT_EQ(r.code, Ok) << r.err;
    std::size_t reportLines = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (contains(line, "send feature report")) {
        ++reportLines;
        EXPECT_EQ(line.front(), '[') << line;  // timestamped
      }
    EXPECT_EQ(reportLines, c.reportLines);
    EXPECT_TRUE(contains(r.err, "open " + platform.board(platform.boardCount() - 1).path() +
                                    " (blocking) -> handle"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "read serial number string")) << r.err;
  }
}

TEST_F(CliTest, SimulatedBoardIsUsedOnlyWithSimulate) {
  addBoard();
  EXPECT_EQ(run({"list"}).code, Ok);
  // The same simulated platform stands behind both kinds of backend here, so the boards seen
  // cannot tell them apart. The counts of backends made can: the second run adds a simulated one
  // and no real one.
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(1, 0));
  EXPECT_EQ(run({"load", "--simulate"}).code, Ok);
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(1, 1));
}

// --simulate with any value means simulated boards: a value that is not a plain decimal count
// from 1 to 64 is a usage error before anything is listed, and never a run against the real ones.
TEST_F(CliTest, NoValueOfSimulateReachesTheRealBoards) {
  realBoardsForbidden = true;
  struct Case {
    const char* simulate;
    int code;
  };
  // Several of these would pass a lenient number parser. With base prefixes honoured, 0x10 is 16
  // and 070 is 56, both within range. 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits.
  // Leading spaces and plus signs are accepted by strtol, which also stops quietly at trailing
  // text.
  const Case cases[] = {
      {"--simulate=0x10", Usage}, {"--simulate=0x2", Usage}, {"--simulate=070", Usage},
      {"--simulate=0", Usage},    {"--simulate=00", Usage},  {"--simulate=65", Usage},
      {"--simulate=-1", Usage},   {"--simulate=+5", Usage},  {"--simulate= 5", Usage},
      {"--simulate=5 ", Usage},   {"--simulate=1e1", Usage},
      {"--simulate=abc", Usage},  {"--simulate=4294967297", Usage},
      {"--simulate", Ok},         {"--simulate=1", Ok},     {"--simulate=64", Ok},
      {"--simulate=", Ok},  // the parser gives an empty value as --simulate alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.simulate);
    for (const char* command : {"list", "upgrade", "load"}) {
      SCOPED_TRACE(command);
      unplugAll();
      addBoard();
      // The count grows over the whole test, so each run is judged by what it adds: one backend
      // when the value is accepted, none when it is refused.
      const int simulatedBefore = simulatedBackendsMade;

      const CliRun r = run({c.simulate, command, command == std::string("list") ? "--json" : "-q"});

      EXPECT_EQ(r.code, c.code) << r.err;
      EXPECT_EQ(realBackendsMade, 0);
      EXPECT_EQ(simulatedBackendsMade - simulatedBefore, c.code == Ok ? 1 : 0);
      if (c.code == Usage) {
        EXPECT_TRUE(contains(r.err, "from 1 to 64, written in decimal")) << r.err;
      }
    }
  }
}

// A usage error writes only to standard error, and help that was asked for only to standard
// output, so that it can be piped. Help for an unknown command is an error like any other.
TEST_F(CliTest, UsageErrorsHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool toStdout;
  };
  const Case cases[] = {
      {{}, Usage, false},
      {{"flash"}, Usage, false},
      {{"upgrade", "--timeout", "-1"}, Usage, false},
      {{"upgrade", "--timeout", "soon"}, Usage, false},
      {{"-q", "-v", "list"}, Usage, false},
      // An option given twice is refused, not the last one taken.
      {{"--simulate=2", "--simulate=3", "list"}, Usage, false},
      {{"--simulate", "list", "--simulate"}, Usage, false},
      {{"--help"}, Ok, true},
      {{"upgrade", "--help"}, Ok, true},
      {{"help"}, Ok, true},
      {{"help", "load"}, Ok, true},
      {{"help", "flash"}, Usage, false},
      {{"--version"}, Ok, true},
      {{"-V"}, Ok, true},
      {{"--completion", "bash"}, Ok, true},
      {{"--completion", "zsh"}, Usage, false},
  };
  for (const Case& c : cases) {
    // The first case has no arguments, and front() on an empty vector is undefined.
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args.front() + " " + c.args.back());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out.empty(), !c.toStdout);
    EXPECT_EQ(r.err.empty(), c.toStdout);
  }
  EXPECT_TRUE(contains(run({"--help"}).out, "130  stopped by Ctrl-C"));
  // The last accepted product ID is looked for, so help that named only the first would fail.
  EXPECT_TRUE(contains(run({"--help"}).out,
                       hex4(config::AcceptedVendorId) + ":" + hex4(config::AcceptedProductIds.back())));
  EXPECT_TRUE(contains(run({"--version"}).out, config::Version));
  EXPECT_EQ(run({"-V"}).out, run({"--version"}).out);
}

TEST_F(CliTest, TimeoutOutsideZeroToOneDayIsAUsageErrorBeforeTheBoardIsTouched) {
  struct Case {
    const char* command;
    const char* timeout;
    int code;
  };
  // Both ends of the range are allowed, so 86400 passes and 86400.1 does not. nan needs its own
  // case because every ordered comparison with it is false, so a plain test for too small or too
  // large lets it through. 1e13 s is 1e22 ns, more than a signed 64-bit count can hold (about
  // 9.2e18).
  const Case cases[] = {
      {"upgrade", "nan", Usage},  {"upgrade", "inf", Usage},   {"upgrade", "-1", Usage},
      {"upgrade", "1e13", Usage}, {"upgrade", "1e300", Usage}, {"upgrade", "86400.1", Usage},
      {"load", "nan", Usage},     {"load", "1e13", Usage},     {"load", "soon", Usage},
      {"upgrade", "86400", Ok},   {"load", "0", Ok},           {"load", "86400", Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " --timeout " + c.timeout);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    const int backendsBefore = realBackendsMade;

    const CliRun r = run({c.command, "--timeout", c.timeout});

    EXPECT_EQ(r.code, c.code) << r.err;
    if (c.code == Usage) {
      EXPECT_TRUE(contains(r.err, "--timeout must be a number of seconds from 0 to 86400"))
          << r.err;
      EXPECT_EQ(realBackendsMade, backendsBefore);  // the boards were not even listed
      EXPECT_TRUE(board.reports().empty());
    } else {
      EXPECT_EQ(board.receivedImage(), imageBytes());
    }
  }
}

TEST_F(CliTest, CommandLineErrorsNameWhatWasNotUnderstood) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // A word close to no name gets the list of commands; a near miss gets a suggestion. --imagse is
  // one deletion from --image and one swap from --images, so both are offered. Where a line has
  // two mistakes, as with --bord and --jsno, the first is the one named.
  const Case cases[] = {
      {{"flash"}, "Unknown command flash; the commands are list, upgrade, load and check."},
      {{"--simulate", "flash", "--board", "x"}, "Unknown command flash;"},
      {{"--board", "SIM-0001", "upgrade"}, "The option --board belongs after its command"},
      {{"--image=a.bin", "load"}, "The option --image belongs after its command"},
      {{"--frob", "list"}, "Unknown option --frob."},
      {{"upgrade", "--frob"}, "Unknown option --frob."},
      {{"-q"}, "No command was given; the commands are list, upgrade, load and check."},
      {{"list", "extra"}, "Unexpected argument extra: list takes only options."},
      {{"fl\nash"}, "Unknown command fl\\nash;"},
      // A slip of the fingers gets the nearest name.
      {{"upgrad"}, "Unknown command upgrad; did you mean upgrade?"},
      {{"lsit"}, "Unknown command lsit; did you mean list?"},
      {{"--simulate", "upgrade", "--imge", "x.bin"}, "Unknown option --imge; did you mean --image?"},
      {{"load", "--imagse=x.bin"}, "Unknown option --imagse; did you mean --image or --images?"},
      {{"-image", "x.bin", "upgrade"}, "Unknown option -image; did you mean --image?"},
      {{"check", "--bord", "x", "--jsno"}, "Unknown option --bord; did you mean --board?"},
      {{"-q", "--verbsoe", "list"}, "Unknown option --verbsoe; did you mean --verbose?"},
      {{"--hlep"}, "Unknown option --hlep; did you mean --help?"},
      {{"check", "--watch"}, "The option --watch is for upgrade and load, not check."},
      {{"help", "upgrad"}, "Unknown command upgrad; did you mean upgrade?"},
      {{"help", "flash"}, "Unknown command flash; the commands are list, upgrade, load and check."},
      {{"help", "list", "load"}, "Unexpected argument load: help takes only one COMMAND."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, Usage);
    EXPECT_TRUE(contains(r.err, std::string("hidfw-cli: ") + c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "subcommand")) << r.err;
    EXPECT_FALSE(contains(r.err, "not expected")) << r.err;  // the parser's own words
    // Exactly two lines also proves the escaping: the newline in the third unknown command would
    // make a third line if it were echoed as given.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;  // the error, the hint
    // Neither count may rise during the whole table: the command line is judged before any backend
    // is made, even with --simulate on it.
    EXPECT_EQ(simulatedBackendsMade + realBackendsMade, 0);
  }
}

// An image may be shorter than the usual one as long as it is a whole number of records. One
// record is the smallest such image and the only count that takes the singular.
TEST_F(CliTest, RecordCountsAreSingularForOneRecord) {
  struct Case {
    std::size_t records;
    const char* image;
    const char* done;
  };
  const Case cases[] = {
      {1, "(1 record, SHA-256 ", "Done: the board took the 1 record of "},
      {2, "(2 records, SHA-256 ", "Done: the board took all 2 records of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    const std::string image = writeFile("short.bin", c.records * ImageRecordSize);

    const CliRun r = run({"load", "--image", image});

    ASSERT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.receivedImage().size(), c.records * ImageRecordSize);
    EXPECT_TRUE(contains(r.err, "Image: " + image + " " + c.image)) << r.err;
    EXPECT_TRUE(contains(r.err, c.done + image)) << r.err;
  }
}

// A control character in --board or --image is echoed escaped, so that what was given can never
// start a line of its own in a message.
TEST_F(CliTest, ControlCharactersGivenOnTheCommandLineAreEchoedEscaped) {
  // A newline followed by a false success message, then the terminal sequence that erases a line.
  // The second string is how it must be shown: its doubled backslashes are literal ones, so the
  // whole stays on one line as visible text.
  const std::string forged = "\nhidfw-cli: Done: forged\x1b[2K";
  const std::string shown = "\\nhidfw-cli: Done: forged\\x1b[2K";
  // The control characters are really in this file's name, so the run that succeeds also has to
  // print them, not only the two that fail.
  const std::string goodImage = writeFile("good" + forged + ".bin", 3 * ImageRecordSize);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {{"load", "--board", "SIM" + forged}, NoBoard, "path or serial number SIM" + shown},
      {{"load", "--image", "gone" + forged + ".bin"}, BadImage, "gone" + shown + ".bin"},
      {{"load", "--image", goodImage}, Ok, "good" + shown + ".bin (3 records, SHA-256 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    unplugAll();
    addBoard();

    const CliRun r = run(c.args);

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_FALSE(contains(r.err, "\nhidfw-cli: Done: forged")) << r.err;
    EXPECT_FALSE(contains(r.err, "\x1b")) << r.err;
  }
}

// The command that finishes a stopped job is one line, and a POSIX shell reads the image's name
// back from it exactly.
TEST_F(CliTest, FinishingCommandQuotesAnImageNameWithControlCharacters) {
  const std::string image = writeFile("two\nlines 'x'.bin", 3 * ImageRecordSize);
  sim::SimulatedBoard& board = addBoard();
  // Stops after the first of three records, which leaves a job to finish and so brings out the
  // finishing command.
  interruptRequested = [&] { return board.reports().size() >= 1; };

  const CliRun r = run({"load", "--image", image});

  ASSERT_EQ(r.code, Interrupted) << r.err;
  const std::string lead = "To finish the job, run: hidfw-cli load --image ";
  const auto at = r.err.find(lead);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Takes the rest of the line after the lead, which is the image's name as the program quoted it.
  const std::string word = r.err.substr(at + lead.size(), r.err.find('\n', at) - at - lead.size());
  EXPECT_EQ(word.find('\n'), std::string::npos);

  const std::string script = "printf %s " + word;
  // The script travels in an environment variable because popen hands its command to a shell of
  // its own. That shell expands the variable inside double quotes into one argument and does not
  // read the quotes within it, so only the inner bash interprets the program's quoting.
  const std::string command = "bash -c \"$HIDFW_SCRIPT\"";
  ASSERT_EQ(setenv("HIDFW_SCRIPT", script.c_str(), 1), 0);
  FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  std::string readBack;
  // The character is kept as an int so that EOF stays distinct from every byte of the name.
  for (int c; (c = std::fgetc(shell)) != EOF;) readBack += static_cast<char>(c);
  // Waits for the shell to end. A quoting mistake that made the script invalid would show as a
  // status other than 0.
  EXPECT_EQ(pclose(shell), 0);
  unsetenv("HIDFW_SCRIPT");
  EXPECT_EQ(readBack, image) << word;
}

// A script that reads the output must not take an empty or cut listing for a good one. A failed
// write therefore turns an otherwise successful command into exit code 1, and the message, on
// standard error, says what was lost.
TEST_F(CliTest, OutputThatCannotBeWrittenIsAnError) {
  addBoard();
  outBroken = true;
  struct Case {
    std::vector<std::string> args;
    const char* what;
  };
  const Case cases[] = {
      {{"list", "--json"}, "listing"}, {{"list"}, "listing"},      {{"--help"}, "help"},
      {{"load", "--help"}, "help"},    {{"--version"}, "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(contains(r.err, std::string("hidfw-cli: The ") + c.what +
                                    " could not be written to standard output."))
        << r.err;
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
