// --simulate-scenario FILE: a file that cannot be taken is a usage error that names it and what
// is wrong, before any board, simulated or real, is listed or opened.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using sim::CallKind;

// The exit code expected of each refused run here; the one run that is taken is checked against 0.
constexpr int Usage = 2;

class CliScenarioTest : public CliTest {
 protected:
  // Set in the constructor, so it holds before the test body makes its first run.
  CliScenarioTest() { realBoardsForbidden = true; }
  // Only names the path; each test writes the file itself, so the missing-file case can leave it
  // out.
  std::filesystem::path file() const { return images.folder() / "scenario.json"; }
};

// The cases below rely on these values: a second board collides with this one by repeating "A",
// "0001" or "1-1", and the swap across ports needs a port other than "1-1".
constexpr const char* Board = R"({"name": "A", "serial": "0001", "port": "1-1"})";

// Both arguments are pasted in as raw text, so a case can pass a broken board or several joined by
// commas. The rest lands after the closing bracket of the boards and must bring its own leading
// comma: with , "bords": 1 the text ends in ], "bords": 1}.
std::string withBoards(const std::string& boards, const std::string& rest = "") {
  // The schema number must stay one digit at offset 11, counting the opening brace as 0, because
  // the case of another schema replaces exactly that character with 2.
  return R"({"schema": 1, "boards": [)" + boards + "]" + rest + "}";
}

TEST_F(CliScenarioTest, ABadFileEndsTheRunBeforeAnyBoardIsListed) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: the file is not there
    // Matched directly after the path in the message, so it begins with its own space or colon. It
    // may stop before the end of the sentence, since the rest is not compared.
    std::string said;
  };
  // Leaves the array open: a case adds its event and the closing bracket, and withBoards adds the
  // last brace.
  const std::string timeline = std::string(R"(, "timeline": [)");
  // Boards and events are counted from 0 in the messages, so a clash between two boards is
  // reported on boards[1], the later one. An empty boards array is expected to be reported as
  // having no "boards".
  const Case cases[] = {
      {"missing", std::nullopt, " cannot be read: No such file or directory."},
      {"not JSON", R"({"schema": 1,)", ": the file is not valid JSON: parse error at line 1"},
      {"not an object", "[1]", ": the file is not a JSON object."},
      {"no schema", R"({"boards": []})", ": the file has no \"schema\""},
      {"another schema", withBoards(Board).replace(11, 1, "2"),
       ": the file is of schema 2; this program reads schema 1."},
      {"no boards", R"({"schema": 1, "boards": []})", ": the file has no \"boards\""},
      {"an unknown key", withBoards(Board, R"(, "bords": 1)"),
       ": the file has the unknown key \"bords\"."},
      {"an unknown board key", withBoards(R"({"name": "A", "colour": "red"})"),
       ": boards[0] has the unknown key \"colour\"."},
      {"a key twice", withBoards(R"({"name": "A", "name": "B"})"),
       ": the file gives the key \"name\" twice in one object."},
      {"a board without a name", withBoards(R"({"serial": "1"})"), ": boards[0] has no \"name\""},
      // Written at the end: a FIFO would hold the end for ever, a device or a folder takes no file.
      {"a received file that is a device", withBoards(Board, R"(, "received": "/dev/full")"),
       ": the file's \"received\" names /dev/full, which is not a regular file."},
      {"a received file that is a folder", withBoards(Board, R"(, "received": "/")"),
       ": the file's \"received\" names /, which is not a regular file."},
      {"a serial of the wrong type", withBoards(R"({"name": "A", "serial": 42})"),
       ": boards[0]'s \"serial\" is not a string."},
      {"a product ID not in hex", withBoards(R"({"name": "A", "productId": "12G4"})"),
       ": boards[0]'s \"productId\" is not four hex digits"},
      {"a negative time", withBoards(R"({"name": "A", "restartMs": -1})"),
       ": boards[0]'s \"restartMs\" is -1, not from 0 to 86400000."},
      {"a time that is no whole number", withBoards(R"({"name": "A", "reportLatencyMs": 1.5})"),
       ": boards[0]'s \"reportLatencyMs\" is not a whole number."},
      {"an unknown loader", withBoards(R"({"name": "A", "loader": "sleep"})"),
       ": boards[0]'s \"loader\" is \"sleep\", not \"restart\", \"ignore\" or \"neverReturn\"."},
      {"one serial twice", withBoards(std::string(Board) + R"(, {"name": "B", "serial": "0001"})"),
       ": boards[1] has the serial number of another board."},
      {"one name twice", withBoards(std::string(Board) + R"(, {"name": "A", "serial": "2"})"),
       ": boards[1] has the name \"A\" of another board."},
      {"two boards plugged on one port",
       withBoards(std::string(Board) + R"(, {"name": "B", "serial": "2", "port": "1-1"})"),
       ": boards[1] is plugged in at the start on \"1-1\", where \"A\" is"},
      {"a timeline naming no board", withBoards(Board, timeline + R"({"unplug": "Z"}])"),
       ": timeline[0]'s \"unplug\" names no board: \"Z\"."},
      {"an anchor naming no board",
       withBoards(Board, timeline + R"({"unplug": "A", "after": "left", "of": "Q"}])"),
       ": timeline[0]'s \"of\" names no board: \"Q\"."},
      {"a negative event time", withBoards(Board, timeline + R"({"unplug": "A", "atMs": -5}])"),
       ": timeline[0]'s \"atMs\" is -5, not from 0 to 86400000."},
      {"an event without an action", withBoards(Board, timeline + R"({"atMs": 5}])"),
       ": timeline[0] has none of \"plug\", \"unplug\" and \"swap\"."},
      {"an event with two actions",
       withBoards(Board, timeline + R"({"plug": "A", "unplug": "A"}])"),
       ": timeline[0] has both \"plug\" and \"unplug\"."},
      {"an unknown anchor", withBoards(Board, timeline + R"({"plug": "A", "after": "noon"}])"),
       ": timeline[0]'s \"after\" is \"noon\""},
      {"a swap with no other board", withBoards(Board, timeline + R"({"swap": "A"}])"),
       ": timeline[0] swaps \"A\" with no board (\"with\")."},
      {"a swap across ports",
       withBoards(std::string(Board) + R"(, {"name": "B", "port": "2-1"})",
                  timeline + R"({"swap": "A", "with": "B"}])"),
       ": timeline[0] swaps boards on different ports, \"1-1\" and \"2-1\"."},
      {"a timeline that is no array", withBoards(Board, R"(, "timeline": {})"),
       ": the file's \"timeline\" is not an array of events."},
  };
  // Gives the platform a board that could be reached, so that the checks for no reports have
  // something to watch. It is added once and shared by all the cases.
  sim::SimulatedBoard& board = addBoard();
  for (const Case& c : cases) {
    // A refusal must not depend on the command, so each file is tried with one that lists and one
    // that updates.
    for (const char* command : {"list", "upgrade"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      // Clears what the previous round wrote, or the missing-file case could find a file. Removing
      // a file that is not there is no error.
      std::filesystem::remove(file());
      // The temporary stream closes at the end of this statement, so the contents are on disk
      // before the run reads them.
      if (c.contents) std::ofstream(file()) << *c.contents;

      const CliRun r = run({"--simulate-scenario", file().string(), command});

      EXPECT_EQ(r.code, Usage) << r.err;
      EXPECT_TRUE(contains(r.err, "hidfw-cli: The scenario file " + file().string() + c.said))
          << r.err;
      EXPECT_EQ(r.out, "");
      // The loop never resets these counts, so zero here covers the earlier rounds as well as this
      // one.
      EXPECT_EQ(platform.callCount(CallKind::List), 0u);
      EXPECT_EQ(platform.callCount(CallKind::Open), 0u);
      EXPECT_TRUE(board.reports().empty());
      // One sum covers both kinds: the run must end before it makes a backend at all, not merely
      // before it uses one.
      EXPECT_EQ(simulatedBackendsMade + realBackendsMade, 0);
    }
  }
}

// A FIFO or a folder in the file's place is refused at once, never waited on.
TEST_F(CliScenarioTest, AFileThatIsNoRegularFileIsRefusedAtOnce) {
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
  // program that simply opened it would hang this test rather than fail a check.
  const std::filesystem::path fifo = images.folder() / "fifo.json";
  // Mode 0600 lets the owner read it, so the refusal comes from the kind of file and not from its
  // permissions.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    const char* said;
  };
  // The folder has words of its own, while the FIFO gets the general ones.
  for (const Case& c : {Case{fifo, " is not a regular file."}, Case{images.folder(), " is a folder."}}) {
    SCOPED_TRACE(c.path.string());
    const CliRun r = run({"--simulate-scenario", c.path.string(), "list"});
    EXPECT_EQ(r.code, Usage) << r.err;
    EXPECT_TRUE(contains(r.err, "The scenario file " + c.path.string() + c.said)) << r.err;
    EXPECT_EQ(platform.callCount(CallKind::List), 0u);
  }
}

// The scenario is the simulation: a good file reaches only the simulated boards, and it goes
// neither with --simulate nor with --replay.
TEST_F(CliScenarioTest, AGoodFileGivesTheSimulationAndGoesWithNoOtherBoards) {
  addBoard();
  std::ofstream(file()) << withBoards(Board);
  EXPECT_EQ(run({"--simulate-scenario", file().string(), "list"}).code, 0);
  // The pairs are in the order real, simulated: the good file made one simulated backend and no
  // real one.
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(0, 1));

  // The file is still the good one from above, so only the added option can be the reason for a
  // refusal.
  for (const std::vector<std::string>& other :
       {std::vector<std::string>{"--simulate"}, {"--simulate=3"}, {"--replay", "t.jsonl"}}) {
    std::vector<std::string> args = {"--simulate-scenario", file().string()};
    args.insert(args.end(), other.begin(), other.end());
    args.push_back("list");
    SCOPED_TRACE(other.front());
    const CliRun r = run(args);
    EXPECT_EQ(r.code, Usage) << r.err;
    // Pins only that the message names this option, not its wording.
    EXPECT_TRUE(contains(r.err, "--simulate-scenario")) << r.err;
  }
  // Still the single backend of the first run: the three refused combinations made none.
  EXPECT_EQ(std::pair(realBackendsMade, simulatedBackendsMade), std::pair(0, 1));
}

}  // namespace
}  // namespace hidfw::cli::testing
