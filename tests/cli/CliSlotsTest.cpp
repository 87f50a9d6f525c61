// --slots FILE: each port named as the bench names it. The name stands in for the port in the
// listing, the lines and block of a station, its summary, the events and the history; a board on a
// port the file does not name is shown by its port, said once per port in a run; a file that cannot
// be taken ends the run with exit 2 before any board is listed. Events and history lines are read
// back with the JSON library.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using sim::CallKind;

constexpr int Ok = 0, Usage = 2;

class CliSlotsTest : public CliFixture<SteadyClock> {
 protected:
  CliSlotsTest() { pollInterval = 5ms; }

  // A board on port sim-N with serial number SIM-000N, quick to restart.
  sim::SimulatedBoard& addQuickBoard() {
    sim::BoardConfig config;
    const std::string serial = "SIM-000" + std::to_string(platform.boardCount() + 1);
    config.identity.serialNumber.assign(serial.begin(), serial.end());
    config.leaveDelay = 1ms;
    config.returnDelay = 10ms;
    config.reportLatency = 0ms;
    return platform.addBoard(std::move(config));
  }

  std::string slotsFile(const std::string& contents) const {
    const std::filesystem::path path = images.folder() / "slots.json";
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }

  std::string historyPath() const { return (images.folder() / "history.jsonl").string(); }

  std::vector<json> history() const {
    std::ifstream in(historyPath());
    return jsonLines({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  // The line of `text` that begins with `start`; empty when there is none.
  static std::string lineStarting(const std::string& text, const std::string& start) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(start, 0) == 0) return line;
    return {};
  }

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

  const std::string unnamedNote = "is not in the slots file";
};

// A slots file that cannot be taken: said, exit 2, and no board listed or sent anything, for the
// listing as for an update (whose --json events say it too).
TEST_F(CliSlotsTest, ABadSlotsFileEndsTheRunBeforeAnyBoardIsListed) {
  struct Case {
    const char* name;
    std::optional<std::string> contents;  // none: the file is not there
    std::string said;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "cannot be read: No such file or directory."},
      {"not JSON", R"({"sim-1": "A1",)", "is not valid JSON: parse error at line 1"},
      {"not an object", R"(["A1", "A2"])", "is not a JSON object of ports and their names."},
      {"a number for a name", R"({"sim-1": 1})", "the port sim-1 has a name that is not a string"},
      {"one name twice", R"({"sim-1": "A1", "sim-2": "A1"})",
       "the ports sim-1 and sim-2 have the same name, A1."},
      {"one port twice", R"({"sim-1": "A1", "sim-1": "A2"})", "gives the port sim-1 twice."},
      {"a blank name", R"({"sim-1": " "})", "the port sim-1 has a blank name."},
      {"a control character", R"({"sim-1": "A\u001b[2J"})",
       "the port sim-1 has a name with a control character: A\\x1b[2J."},
      {"an empty port", R"({"": "A1"})", "names an empty port."},
      {"another port's name", R"({"sim-1": "sim-2", "sim-2": "A"})",
       "the port sim-1 has the name sim-2, which is another port of the file: a board on sim-1 "
       "would read as one on sim-2."},
      {"a zero-width name", R"({"sim-1": "\u200b"})",
       "the port sim-1 has a name with an invisible character (U+200B): \\u200b."},
      {"a zero-width character in a name", R"({"sim-1": "A\u2060" })",
       "the port sim-1 has a name with an invisible character (U+2060): A\\u2060."},
      {"a byte order mark", R"({"sim-1": "\ufeffA1"})", "an invisible character (U+FEFF)"},
      {"a soft hyphen", R"({"sim-1": "A\u00ad1"})", "an invisible character (U+00AD)"},
      {"a tag character", R"({"sim-1": "A\udb40\udc41"})",
       "an invisible character (U+E0041): A\\U000e0041."},
      {"only wide spaces", R"({"sim-1": "\u3000\u00a0\u2003"})",
       "the port sim-1 has a blank name."},
      {"a braille blank", R"({"sim-1": "\u2800"})", "the port sim-1 has a blank name."},
      {"a line separator", R"({"sim-1": "A\u20281"})", "has a name with a line break (U+2028)"},
      {"a right-to-left override", R"({"sim-1": "A\u202e1B"})",
       "the port sim-1 has a name with a character that reorders the text around it (U+202E): "
       "A\\u202e1B."},
      {"a left-to-right embedding", R"({"sim-1": "\u202aA1"})",
       "reorders the text around it (U+202A)"},
      {"a right-to-left isolate", R"({"sim-1": "A\u20671"})",
       "reorders the text around it (U+2067)"},
      {"a pop directional isolate", R"({"sim-1": "A1\u2069"})",
       "reorders the text around it (U+2069)"},
      {"a right-to-left mark", R"({"sim-1": "A\u200f1"})", "reorders the text around it (U+200F)"},
      {"an Arabic letter mark", R"({"sim-1": "A\u061c1"})", "reorders the text around it (U+061C)"},
      {"a name too long", R"({"sim-1": ")" + std::string(100'000, 'A') + R"("})",
       "the port sim-1 has a name of 100000 characters; a slot name has at most 32."},
      {"a name one character too long", R"({"sim-1": ")" + std::string(32, 'A') + R"(\u00e9"})",
       "has a name of 33 characters"},
  };
  sim::SimulatedBoard& board = addQuickBoard();
  for (const Case& c : cases) {
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list", "--json"}, {"upgrade", "--all", "--json"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command.front());
      const std::filesystem::path path = images.folder() / "slots.json";
      std::filesystem::remove(path);
      if (c.contents) slotsFile(*c.contents);
      std::vector<std::string> args = {"--slots", path.string()};
      args.insert(args.end(), command.begin(), command.end());

      const CliRun r = run(args);

      EXPECT_EQ(r.code, Usage) << r.err;
      EXPECT_TRUE(contains(r.err, "hidfw-cli: The slots file " + path.string())) << r.err;
      EXPECT_TRUE(contains(r.err, c.said)) << r.err;
      EXPECT_FALSE(contains(r.err, "\x1b")) << r.err;
      for (const char* unshown : {"\u200b", "\u202e", "\u2028"})
        EXPECT_FALSE(contains(r.err + r.out, unshown)) << r.err;
      if (command.front() == "list") {
        EXPECT_EQ(r.out, "");
      } else {  // its events: the one failed, with the words, and the summary
        const std::vector<nlohmann::json> events = jsonLines(r.out);
        ASSERT_EQ(events.size(), 2u) << r.out;
        EXPECT_EQ(events[0].at("event"), "failed");
        EXPECT_TRUE(contains(events[0].at("message").get<std::string>(), c.said)) << r.out;
        EXPECT_EQ(events[1].at("exitCode"), Usage);
      }
      EXPECT_EQ(platform.callCount(CallKind::List), 0u);
      EXPECT_TRUE(board.reports().empty());
    }
  }
}

// Names at the edge of what is refused are taken as they are: 32 characters, some of two bytes;
// the joiners and variation selectors that emoji and some scripts are written with; a port named
// as itself.
TEST_F(CliSlotsTest, NamesThatShowAsTheyAreWrittenAreTaken) {
  for (int i = 0; i < 4; ++i) addQuickBoard();
  const std::string longest = "Étagère " + std::string(24, 'A');
  const std::vector<std::string> names = {longest, "\U0001F469\u200D\U0001F527 2\uFE0F",
                                          "\u0645\u06CC\u200C\u062E 4", "sim-4"};
  json file = json::object();
  for (std::size_t i = 0; i < names.size(); ++i) file["sim-" + std::to_string(i + 1)] = names[i];

  const CliRun r = run({"list", "--json", "--slots", slotsFile(file.dump())});

  ASSERT_EQ(r.code, Ok) << r.err;
  const json boards = json::parse(r.out).at("boards");
  ASSERT_EQ(boards.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(boards[i].at("slot"), names[i]);
}

// list: a SLOT column and a "slot" field, "-" and null for a board on a port the file does not
// name, which is said; without --slots, neither.
TEST_F(CliSlotsTest, TheListingNamesEachBoardsSlot) {
  for (int i = 0; i < 3; ++i) addQuickBoard();
  const std::string slots = slotsFile(R"({"sim-1": "A1", "sim-2": "Bench 2", "sim-9": "Z9"})");

  const CliRun text = run({"--slots", slots, "list"});
  const CliRun listing = run({"list", "--json", "--slots", slots});
  const CliRun plain = run({"list", "--json"});

  ASSERT_EQ(text.code, Ok) << text.err;
  EXPECT_TRUE(text.out.starts_with("SLOT     PATH")) << text.out;
  EXPECT_TRUE(contains(lineStarting(text.out, "A1 "), " sim-1")) << text.out;
  EXPECT_TRUE(contains(lineStarting(text.out, "Bench 2 "), " sim-2")) << text.out;
  EXPECT_TRUE(contains(lineStarting(text.out, "- "), " sim-3")) << text.out;
  for (const CliRun& r : {text, listing})
    EXPECT_EQ(occurrences(r.err, "Note: the port sim-3 is not in the slots file " + slots +
                                     "; its board is shown by its port."),
              1u)
        << r.err;
  ASSERT_EQ(listing.code, Ok) << listing.err;
  const json boards = json::parse(listing.out).at("boards");
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].at("slot"), "A1");
  EXPECT_EQ(boards[1].at("slot"), "Bench 2");
  EXPECT_EQ(boards[2].at("slot"), nullptr);
  ASSERT_EQ(plain.code, Ok) << plain.err;
  const json plainBoards = json::parse(plain.out).at("boards");
  for (const json& b : plainBoards) EXPECT_EQ(b.at("slot"), nullptr);
  EXPECT_FALSE(contains(plain.err, unnamedNote)) << plain.err;
}

// upgrade --all: the lines (or the block, on a terminal) name each board by its slot, as do the
// summary, every event and the history; the board on a port the file does not name, by its port.
TEST_F(CliSlotsTest, AStationShowsEachBoardBySlotInEveryRecord) {
  for (int i = 0; i < 3; ++i) addQuickBoard();
  const std::string slots = slotsFile(R"({"sim-1": "A1", "sim-2": "A2"})");
  const std::map<std::string, json> slotOf = {{"sim-1", "A1"}, {"sim-2", "A2"}, {"sim-3", nullptr}};
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "piped");
    errIsTerminal = terminal;
    std::remove(historyPath().c_str());

    const CliRun r = run({"--slots", slots, "upgrade", "--all", "--json", "--log", historyPath()});

    ASSERT_EQ(r.code, Ok) << r.err;
    const std::vector<json> events = jsonLines(r.out);
    ASSERT_FALSE(events.empty());
    for (const json& e : events) {
      if (e.at("event") == "summary") continue;
      EXPECT_EQ(e.at("slot"), slotOf.at(e.at("port").get<std::string>())) << e;
    }
    const json& summary = events.back();
    ASSERT_EQ(summary.at("event"), "summary");
    for (const json& b : summary.at("boards"))
      EXPECT_EQ(b.at("slot"), slotOf.at(b.at("port").get<std::string>())) << b;
    const std::vector<json> lines = history();
    ASSERT_EQ(lines.size(), 3u);
    for (const json& line : lines)
      EXPECT_EQ(line.at("slot"), slotOf.at(line.at("port").get<std::string>())) << line;

    const std::string table = r.err.substr(r.err.find("Summary: 3 of 3 boards done."));
    EXPECT_TRUE(contains(table, "\nSLOT  PORT   SERIAL")) << table;
    EXPECT_TRUE(lineStarting(table, "A1    sim-1  SIM-0001").ends_with("done")) << table;
    EXPECT_TRUE(lineStarting(table, "-     sim-3  SIM-0003").ends_with("done")) << table;
    EXPECT_EQ(occurrences(r.err, "Note: the port sim-3 " + unnamedNote), 1u) << r.err;
    if (terminal) {
      const std::string block = r.err.substr(r.err.rfind("\x1b[3A"));
      EXPECT_TRUE(contains(block, "A1     SIM-0001  done")) << block;
      EXPECT_TRUE(contains(block, "sim-3  SIM-0003  done")) << block;
    } else {
      EXPECT_TRUE(contains(r.err, "A2: Board: /sim/hidraw1 on sim-2, ")) << r.err;
      EXPECT_TRUE(contains(r.err, "A2: Done: the board took all")) << r.err;
      EXPECT_TRUE(contains(r.err, "sim-3: Done: the board took all")) << r.err;
    }
  }
}

// The one board of a run without --all names its slot in its own words, its events and its
// history line; on a port the file does not name, it is shown by its port and that is said once.
TEST_F(CliSlotsTest, TheOneBoardChosenNamesItsSlot) {
  struct Case {
    const char* slots;
    json slot;
    std::string boardLine;
    std::size_t notes;
  };
  const Case cases[] = {
      {R"({"sim-1": "A1"})", "A1", " on sim-1 (slot A1), 1209:0001", 0},
      {R"({"sim-7": "A7"})", nullptr, " on sim-1, 1209:0001", 1},
  };
  addQuickBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slots);
    std::remove(historyPath().c_str());

    const CliRun r =
        run({"upgrade", "--slots", slotsFile(c.slots), "--json", "--log", historyPath()});

    ASSERT_EQ(r.code, Ok) << r.err;
    EXPECT_TRUE(contains(r.err, c.boardLine)) << r.err;
    EXPECT_EQ(occurrences(r.err, "Note: the port sim-1 " + unnamedNote), c.notes) << r.err;
    for (const json& e : jsonLines(r.out)) {
      if (e.at("event") == "summary") continue;
      EXPECT_EQ(e.at("slot"), c.slot) << e;
    }
    const std::vector<json> lines = history();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("slot"), c.slot);
  }
  std::remove(historyPath().c_str());
}

// --watch: a board plugged in twice on a port the file does not name is updated both times, and
// the note that its port has no slot is said once in the run.
TEST_F(CliSlotsTest, WatchSaysOnceThatAPortHasNoSlot) {
  sim::SimulatedBoard& named = addQuickBoard();
  sim::SimulatedBoard& unnamed = addQuickBoard();
  const std::string slots = slotsFile(R"({"sim-1": "A1"})");
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  std::atomic<bool> scriptRan{false};
  std::thread script([&] {
    const auto took = [](sim::SimulatedBoard& b) {
      return b.imageReportsSinceAppearance() == ImageRecords;
    };
    scriptRan = eventually([&] { return took(named) && took(unnamed); }) && listedAgain(3);
    unnamed.unplug();
    scriptRan = scriptRan && listedAgain(3);
    unnamed.config().identity.serialNumber = u"SIM-0099";  // another board on that port
    unnamed.plug();
    scriptRan = scriptRan &&
                eventually([&] { return unnamed.appearances() == 2 && took(unnamed); }) &&
                listedAgain(3);
    stop = true;
  });

  const CliRun r = run({"--slots", slots, "load", "--watch", "--json", "--rearm", "0"});
  script.join();

  ASSERT_TRUE(scriptRan) << r.err;
  EXPECT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(unnamed.reports().size(), 2 * ImageRecords);
  EXPECT_EQ(occurrences(r.err, "Note: the port sim-2 " + unnamedNote), 1u) << r.err;
  EXPECT_FALSE(contains(r.err, "sim-1 " + unnamedNote)) << r.err;
  std::size_t done = 0;
  for (const json& e : jsonLines(r.out)) {
    if (e.at("event") != "done") continue;
    ++done;
    EXPECT_EQ(e.at("slot"), e.at("port") == "sim-1" ? json("A1") : json(nullptr)) << e;
  }
  EXPECT_EQ(done, 3u);
}

}  // namespace
}  // namespace hidfw::cli::testing
