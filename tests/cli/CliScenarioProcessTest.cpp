// A station's faults tried as its operator meets them: the built hidfw-cli started against a
// scenario (the examples of sim/scenarios where one fits), and judged by what each simulated board
// received (the scenario's "received" file), the events, the history and the exit code.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ProcessRun.h"
#include "sim/SampleImages.h"

namespace hidfw::cli::testing {
namespace {

namespace fs = std::filesystem;
using namespace process;

constexpr std::size_t Records = 200;  // of each of the simulation's images, for short runs

// The example scenario `name`, written into `tmp` with its "received" file there and images of
// `Records` records; a board that restarts by itself after the last record of an image still does.
fs::path exampleScenario(const TemporaryFolder& tmp, const std::string& name) {
  std::ifstream in(fs::path(HIDFW_SCENARIOS_DIR) / name);
  nlohmann::json scenario = nlohmann::json::parse(in);
  const std::size_t given = scenario.value("imageRecords", std::size_t{2000});
  scenario["imageRecords"] = Records;
  scenario["received"] = "received.json";
  for (nlohmann::json& board : scenario.at("boards"))
    if (board.value("restartAfterRecords", std::size_t{0}) == given)
      board["restartAfterRecords"] = Records;
  const fs::path file = tmp.path() / name;
  std::ofstream(file) << scenario.dump();
  return file;
}

// What each board received, by serial number, from the scenario's "received" file.
std::map<std::string, nlohmann::json> receivedBySerial(const TemporaryFolder& tmp) {
  std::ifstream in(tmp.path() / "received.json");
  const nlohmann::json received = nlohmann::json::parse(in);
  std::map<std::string, nlohmann::json> boards;
  for (const nlohmann::json& board : received.at("boards"))
    boards[board.at("serial").get<std::string>()] = board;
  return boards;
}

std::string primaryImageSha256() {
  const auto bytes = sim::sampleImageBytes(Records, 1);
  return sha256Hex(bytes.data(), bytes.size());
}

std::vector<nlohmann::json> eventsNamed(const std::string& out, const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& e : jsonLines(out))
    if (e.at("event") == name) found.push_back(e);
  return found;
}

std::multiset<std::string> serialsOf(const std::vector<nlohmann::json>& records) {
  std::multiset<std::string> serials;
  for (const nlohmann::json& r : records) serials.insert(r.at("serial").get<std::string>());
  return serials;
}

// `event` is the JSON line `line` of standard output, an event of that name.
bool isEvent(const std::string& line, const char* event) {
  return contains(line, std::string("\"event\":\"") + event + "\"");
}

// Board A done, pulled 1 s after its last record, and board B (serial 0002) put on its port 1.5 s
// later, or 200 ms later, which a 500 ms look never sees empty: B is a new board and is flashed,
// each board with its own done event and history line; the stop once both are done exits 0.
TEST(CliProcess, ANewBoardSwappedOntoAFinishedBoardsPortIsFlashed) {
  struct Case {
    const char* scenario;
    const char* command;
    std::size_t loaderCommands;  // each board takes
  };
  const Case cases[] = {{"swap-later.json", "load", 0},
                        {"swap-quick.json", "load", 0},
                        {"swap-quick.json", "upgrade", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.command);
    const TemporaryFolder tmp;
    const fs::path history = tmp.path() / "h.jsonl";
    std::size_t done = 0;
    const Process p = runCli(
        {.args = {"--simulate-scenario", exampleScenario(tmp, c.scenario).string(), c.command,
                  "--watch", "--json", "--log", history.string()},
         .tmpdir = &tmp,
         .onOutLine = [&](pid_t pid, const std::string& line) {
           if (isEvent(line, "done") && ++done == 2) kill(pid, SIGTERM);
         },
         .hangSeconds = 15});
    ASSERT_FALSE(p.hung) << p.err;
    EXPECT_EQ(p.exitCode, 0) << p.err;

    const auto received = receivedBySerial(tmp);
    ASSERT_EQ(received.size(), 2u);
    for (const auto& [serial, board] : received) {
      SCOPED_TRACE(serial);
      EXPECT_EQ(board.at("port"), "1-1");
      EXPECT_EQ(board.at("loaderCommands"), c.loaderCommands);
      EXPECT_EQ(board.at("records"), Records);
      EXPECT_EQ(board.at("sha256"), primaryImageSha256());
    }
    EXPECT_EQ(received.at("0002").at("present"), true);
    EXPECT_EQ(received.at("0001").at("present"), false);

    const std::multiset<std::string> both = {"0001", "0002"};
    EXPECT_EQ(serialsOf(eventsNamed(p.out, "done")), both);
    const std::vector<nlohmann::json> lines = jsonLines(fileText(history));
    EXPECT_EQ(serialsOf(lines), both);
    for (const nlohmann::json& line : lines) {
      EXPECT_EQ(line.at("result"), "done");
      EXPECT_EQ(line.at("port"), "1-1");
      EXPECT_EQ(line.at("imageSha256"), primaryImageSha256());
    }
    const std::vector<nlohmann::json> summary = eventsNamed(p.out, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].at("exitCode"), 0);
  }
}

// Board A pulled 300 ms after its loader command and board B, in its normal mode, put on its
// port: B is another board, said once and sent nothing at all, and A did not come back.
TEST(CliProcess, ABoardSwappedInDuringTheLoaderWaitIsSentNothing) {
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const Process p = runCli(
      {.args = {"--simulate-scenario", exampleScenario(tmp, "swap-during-loader-wait.json").string(),
                "upgrade", "--all", "--timeout", "2", "--json", "--log", history.string()},
       .tmpdir = &tmp,
       .hangSeconds = 15});
  ASSERT_FALSE(p.hung) << p.err;
  EXPECT_EQ(p.exitCode, 8) << p.err;

  const auto received = receivedBySerial(tmp);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received.at("0002").at("loaderCommands"), 0);
  EXPECT_EQ(received.at("0002").at("records"), 0);
  EXPECT_EQ(received.at("0002").at("present"), true);
  EXPECT_EQ(received.at("0001").at("loaderCommands"), 1);
  EXPECT_EQ(received.at("0001").at("records"), 0);

  const std::vector<nlohmann::json> other = eventsNamed(p.out, "other-board");
  ASSERT_EQ(other.size(), 1u) << p.out;
  EXPECT_EQ(other[0].at("serial"), "0001");
  EXPECT_EQ(other[0].at("otherSerial"), "0002");
  EXPECT_TRUE(eventsNamed(p.out, "done").empty()) << p.out;
  const std::vector<nlohmann::json> failed = eventsNamed(p.out, "failed");
  ASSERT_EQ(failed.size(), 1u) << p.out;
  EXPECT_EQ(failed[0].at("serial"), "0001");
  EXPECT_EQ(failed[0].at("exitCode"), 8);

  const std::vector<nlohmann::json> lines = jsonLines(fileText(history));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("serial"), "0001");
  EXPECT_EQ(lines[0].at("result"), "board-did-not-return");
  EXPECT_TRUE(contains(p.err, "did not come back")) << p.err;
}

// The image pinned by a manifest or by --expect-sha256 rewritten with other bytes while the board
// restarts into its loader (2 s): the board takes exactly the bytes that were pinned, and the
// history and the sending event give their digest.
TEST(CliProcess, APinnedImageRewrittenDuringTheLoaderWaitChangesNothingTheBoardGets) {
  const std::string pinnedBytes(10 * 40, '\x5A'), otherBytes(10 * 40, '\xA5');
  const std::string pin = sha256Hex(pinnedBytes.data(), pinnedBytes.size());
  for (const bool manifest : {true, false}) {
    SCOPED_TRACE(manifest ? "--images" : "--image with --expect-sha256");
    const TemporaryFolder tmp;
    const fs::path scenario = tmp.path() / "slow-restart.json";
    std::ofstream(scenario) << R"({"schema": 1, "received": "received.json", "boards":
        [{"name": "A", "serial": "0001", "port": "1-1", "restartMs": 2000}]})";
    const fs::path image = tmp.path() / "new.bin", history = tmp.path() / "h.jsonl";
    std::ofstream(image, std::ios::binary) << pinnedBytes;
    std::vector<std::string> args = {"--simulate-scenario", scenario.string(), "upgrade"};
    if (manifest) {
      std::ofstream(tmp.path() / "images.json")
          << nlohmann::json{{"images", {{"0001", {{"path", "new.bin"}, {"sha256", pin}}}}}}.dump();
      args.insert(args.end(), {"--images", (tmp.path() / "images.json").string()});
    } else {
      args.insert(args.end(), {"--image", image.string(), "--expect-sha256", pin});
    }
    args.insert(args.end(), {"--json", "--log", history.string()});
    bool rewritten = false;
    const Process p = runCli({.args = args,
                              .tmpdir = &tmp,
                              .onOutLine = [&](pid_t, const std::string& line) {
                                if (rewritten || !isEvent(line, "loader-command-sent")) return;
                                std::ofstream(image, std::ios::binary) << otherBytes;
                                rewritten = true;
                              },
                              .hangSeconds = 15});
    ASSERT_FALSE(p.hung) << p.err;
    ASSERT_TRUE(rewritten) << p.out;
    EXPECT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(fileText(image), otherBytes);

    const nlohmann::json board = receivedBySerial(tmp).at("0001");
    EXPECT_EQ(board.at("sha256"), pin);
    EXPECT_EQ(board.at("records"), 10);
    EXPECT_EQ(board.at("loaderCommands"), 1);
    const std::vector<nlohmann::json> sending = eventsNamed(p.out, "sending");
    ASSERT_EQ(sending.size(), 1u) << p.out;
    EXPECT_EQ(sending[0].at("imageSha256"), pin);
    const std::vector<nlohmann::json> lines = jsonLines(fileText(history));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("result"), "done");
    EXPECT_EQ(lines[0].at("imageSha256"), pin);
  }
}

// The 24 boards of many-boards.json under a watch whose events nobody reads: every board is
// done in the history and holds its image, and a SIGTERM ends the run, failed for the lost events.
TEST(CliProcess, ManyScenarioBoardsWatchedWithUnreadEventsAllTakeTheirImage) {
  constexpr std::size_t Boards = 24;
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const auto historyLines = [&] { return linesIn(history); };
  std::size_t done = 0;
  const Process p = runCli(
      {.args = {"--simulate-scenario", exampleScenario(tmp, "many-boards.json").string(),
                "upgrade", "--watch", "--json", "--log", history.string()},
       .tmpdir = &tmp,
       .out = Output::Unread,
       .onErrLine =
           [&](pid_t pid, const std::string& line) {
             if (!contains(line, "Done: the board took") || ++done != Boards) return;
             // The history is written by a thread of its own: its last line may come a little
             // after the board's done line.
             for (int waited = 0; historyLines() < Boards && waited < 10000; waited += 10)
               usleep(10000);
             kill(pid, SIGTERM);
           },
       .hangSeconds = 20});
  ASSERT_FALSE(p.hung) << p.err;
  EXPECT_EQ(p.exitCode, 1) << p.err;
  EXPECT_TRUE(contains(p.err, "The events could not be written to standard output.")) << p.err;

  const std::vector<nlohmann::json> lines = jsonLines(fileText(history));
  ASSERT_EQ(lines.size(), Boards);
  for (const nlohmann::json& line : lines) EXPECT_EQ(line.at("result"), "done") << line.dump();
  const auto received = receivedBySerial(tmp);
  ASSERT_EQ(received.size(), Boards);
  EXPECT_EQ(serialsOf(lines).size(), Boards);
  for (const auto& [serial, board] : received) {
    SCOPED_TRACE(serial);
    EXPECT_EQ(serialsOf(lines).count(serial), 1u);
    EXPECT_EQ(board.at("loaderCommands"), 1);
    EXPECT_EQ(board.at("records"), Records);
    EXPECT_EQ(board.at("sha256"), primaryImageSha256());
  }
}

// A board that restarts by itself after its load and is away 6 s, longer than the re-arm time:
// back on its port it is the board that took its image, and is sent nothing more.
TEST(CliProcess, ABoardBackLateFromItsOwnRestartAfterItsLoadIsFlashedOnce) {
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const Process p = runCli(
      {.args = {"--simulate-scenario", exampleScenario(tmp, "restart-after-load.json").string(),
                "upgrade", "--watch", "--rearm", "2", "--json", "--log", history.string()},
       .tmpdir = &tmp,
       // Stopped once it is back, or once it is flashed a second time, so that a board flashed
       // at each of its returns ends the run too.
       .onOutLine = [&, done = 0](pid_t pid, const std::string& line) mutable {
         if (isEvent(line, "returned") || (isEvent(line, "done") && ++done == 2))
           kill(pid, SIGTERM);
       },
       .hangSeconds = 15});
  ASSERT_FALSE(p.hung) << p.err;
  EXPECT_EQ(p.exitCode, 0) << p.err;

  // What it received since it came back: nothing; the loader command was the one of its job.
  const nlohmann::json board = receivedBySerial(tmp).at("0001");
  EXPECT_EQ(board.at("loaderCommands"), 1);
  EXPECT_EQ(board.at("records"), 0);
  EXPECT_EQ(board.at("present"), true);
  EXPECT_EQ(board.at("inLoader"), false);
  // Its flash keeps the image across its restart into it.
  EXPECT_EQ(board.at("sha256"), primaryImageSha256());
  EXPECT_EQ(board.at("holdsImage"), true);

  EXPECT_EQ(eventsNamed(p.out, "done").size(), 1u) << p.out;
  EXPECT_EQ(eventsNamed(p.out, "returned").size(), 1u) << p.out;
  EXPECT_EQ(eventsNamed(p.out, "loader-command-sent").size(), 1u) << p.out;
  const std::vector<nlohmann::json> lines = jsonLines(fileText(history));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("result"), "done");
  EXPECT_EQ(lines[0].at("records"), Records);
  EXPECT_EQ(lines[0].at("imageSha256"), primaryImageSha256());
  EXPECT_EQ(lines[1].at("result"), "back-again");
  EXPECT_EQ(serialsOf(lines), (std::multiset<std::string>{"0001", "0001"}));
}

}  // namespace
}  // namespace hidfw::cli::testing
