// upgrade and load against simulated boards: what reaches the board, the exit code, and what the
// user is told to do next.

#include <algorithm>
#include <optional>

#include "CliTestSupport.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareUpdate.h"

namespace hidfw::cli::testing {
namespace {

using sim::LoaderBehaviour;

constexpr int Ok = 0, Usage = 2, NoBoard = 3, Several = 4, CannotOpen = 5, BadImage = 6,
              TransferFailed = 7, DidNotReturn = 8, Interrupted = 130;

TEST_F(CliTest, UpgradeAndLoadLeaveExactlyTheImageOnTheBoard) {
  struct Case {
    const char* command;
    int appearances;  // 2: it restarted into its loader on the way
  };
  for (const Case c : {Case{"upgrade", 2}, Case{"load", 1}}) {
    SCOPED_TRACE(c.command);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.receivedImage(), imageBytes());
    EXPECT_EQ(board.appearances(), c.appearances);
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(platform.invalidHandleUses(), 0u);
    EXPECT_TRUE(contains(r.err, "Done")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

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

TEST_F(CliTest, BoardOptionMatchesAPathOrASerialNumber) {
  struct Case {
    const char* name;
    std::function<std::string(const sim::SimulatedBoard&)> board;
    int code;
  };
  const Case cases[] = {
      {"path", [](const auto& b) { return b.path(); }, Ok},
      {"serial", [](const auto&) { return "SIM-0002"; }, Ok},
      {"neither", [](const auto&) { return "SIM-0009"; }, NoBoard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& first = addBoard(u"SIM-0001");
    sim::SimulatedBoard& second = addBoard(u"SIM-0002");

    const CliRun r = run({"load", "--board", c.board(second)});

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(first.reports().empty());
    EXPECT_EQ(second.receivedImage(), c.code == Ok ? imageBytes() : std::vector<std::uint8_t>{});
  }
}

// The board that comes back from its restart must be the chosen one, as far as its serial
// number tells; another board (listed first) stays attached meanwhile.
TEST_F(CliTest, BoardSerialNumberHoldsAcrossTheRestart) {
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

  EXPECT_EQ(r.code, DidNotReturn);
  ASSERT_EQ(board.reports().size(), 1u);  // the loader command
  EXPECT_TRUE(contains(r.err, "3.0 s")) << r.err;
  EXPECT_TRUE(contains(r.err, "hidfw-cli load --timeout 3")) << r.err;
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(CliTest, UnfitImageIsRefusedBeforeAnythingIsSent) {
  const std::string shortFile = writeFile("short.bin", ImageRecordSize + 1);
  const std::string missing = (images.folder() / "missing.bin").string();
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
    if (c.reports) {
      EXPECT_FALSE(board.reports().back().accepted);
    }
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_EQ(platform.openHandleCount(), 0u);
  }
}

TEST_F(CliTest, InterruptStopsBetweenReportsClosesTheBoardAndNamesTheFinishingCommand) {
  struct Case {
    const char* name;
    const char* command;
    std::function<bool(const sim::SimulatedBoard&)> stopWhen;
    std::size_t reports;
    const char* condition;
    const char* finish;
  };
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
    interruptRequested = [&] { return c.stopWhen(board); };

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, Interrupted);
    EXPECT_EQ(board.reports().size(), c.reports);
    EXPECT_TRUE(contains(r.err, c.condition)) << r.err;
    EXPECT_TRUE(contains(r.err, c.finish)) << r.err;
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(platform.invalidHandleUses(), 0u);
  }
}

TEST_F(CliTest, BoardThatCannotBeOpenedIsReportedWithTheFix) {
  sim::SimulatedBoard& board = addBoard();
  board.failOpen = ApiError::PermissionDenied;

  const CliRun r = run({"upgrade"});

  EXPECT_EQ(r.code, CannotOpen);
  EXPECT_TRUE(contains(r.err, "permission denied")) << r.err;
  EXPECT_TRUE(contains(r.err, "udev rule")) << r.err;
  EXPECT_TRUE(contains(r.err, "unplug the board and plug it in again")) << r.err;
  EXPECT_TRUE(board.reports().empty());
}

TEST_F(CliTest, NoBoardAttached) {
  const CliRun r = run({"upgrade"});
  EXPECT_EQ(r.code, NoBoard);
  EXPECT_TRUE(contains(r.err, "No accepted board is attached")) << r.err;
}

TEST_F(CliTest, LoadWaitsForTheBoardToAppearOnlyWhenAskedTo) {
  sim::SimulatedBoard& board = addBoard();
  // The loader command by hand, as an upgrade stopped right after it would have left the board.
  PlatformHandle handle = InvalidHandle;
  ASSERT_TRUE(platform.open(board.path(), OpenMode::Blocking, handle).ok());
  ASSERT_TRUE(
      platform.sendFeatureReport(handle, buildLoaderReport(65, config::LoaderSignature)).ok());
  platform.close(handle);
  clock.advance(std::chrono::milliseconds(100));

  const CliRun now = run({"load"});
  EXPECT_EQ(now.code, NoBoard);
  EXPECT_TRUE(contains(now.err, "--timeout")) << now.err;

  const CliRun waited = run({"load", "--timeout", "5"});
  EXPECT_EQ(waited.code, Ok) << waited.err;
  EXPECT_TRUE(board.inLoader());
  EXPECT_EQ(board.receivedImage(), imageBytes());
}

TEST_F(CliTest, LoadWaitsOutABoardThatCannotBeOpenedYet) {
  sim::SimulatedBoard& board = addBoard();
  board.failOpen = ApiError::PermissionDenied;  // as before the system applies its permissions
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
    EXPECT_EQ(line.find('\r'), std::string::npos);
    if (const auto at = line.find('%'); at != std::string::npos && contains(line, "records"))
      percents.push_back(line.substr(0, at + 1));
  }
  const std::vector<std::string> expected = {" 10%", " 20%", " 30%", " 40%", " 50%",
                                             " 60%", " 70%", " 80%", " 90%", "100%"};
  EXPECT_EQ(percents, expected) << r.err;
  EXPECT_TRUE(contains(r.err, "100%  50/50 records  40.0 kB/s  0:00 left")) << r.err;
}

TEST_F(CliTest, ProgressIsRedrawnInPlaceOnATerminal) {
  addBoard();
  errIsTerminal = true;
  const CliRun r = run({"load"});
  ASSERT_EQ(r.code, Ok) << r.err;
  EXPECT_TRUE(contains(r.err, "\r  0%  0/50 records")) << r.err;
  EXPECT_TRUE(contains(r.err, "\r100%  50/50 records  40.0 kB/s  0:00 left\n")) << r.err;
}

TEST_F(CliTest, QuietWritesOnlyErrors) {
  addBoard();
  EXPECT_EQ(run({"-q", "load"}).err, "");
  const CliRun r = run({"load", "-q", "--image", "missing.bin"});
  EXPECT_EQ(r.code, BadImage);
  EXPECT_TRUE(contains(r.err, "missing.bin")) << r.err;
}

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
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(1, 0));
  EXPECT_EQ(run({"load", "--simulate"}).code, Ok);
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(1, 1));
}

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
      {{"--help"}, Ok, true},
      {{"upgrade", "--help"}, Ok, true},
      {{"--version"}, Ok, true},
      {{"-V"}, Ok, true},
      {{"--completion", "bash"}, Ok, true},
      {{"--completion", "zsh"}, Usage, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args.front() + " " + c.args.back());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out.empty(), !c.toStdout);
    EXPECT_EQ(r.err.empty(), c.toStdout);
  }
  EXPECT_TRUE(contains(run({"--help"}).out, "130  stopped by Ctrl-C"));
  EXPECT_TRUE(contains(run({"--version"}).out, config::Version));
  EXPECT_EQ(run({"-V"}).out, run({"--version"}).out);
}

}  // namespace
}  // namespace hidfw::cli::testing
