// Each board's result as an entry of the journal: when the run writes one (--journal, or standard
// error the journal), what it holds, and a journal that does not take it. The journal here is a
// stand-in that keeps the entries; the real one is read back by journalctl in tests/journal.

#include <filesystem>
#include <fstream>
#include <map>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using nlohmann::json;

// Keeps every entry it is given, or refuses each one.
struct KeptEntries {
  std::vector<std::map<std::string, std::string>> entries;
  bool refuse = false;
};

class KeepingJournal final : public Journal {
 public:
  explicit KeepingJournal(KeptEntries& kept) : m_kept(kept) {}
  std::string send(const JournalEntry& entry) override {
    if (m_kept.refuse) return "No such file or directory";
    std::map<std::string, std::string>& fields = m_kept.entries.emplace_back();
    for (const JournalField& f : entry) {
      EXPECT_TRUE(fields.emplace(f.name, f.value).second) << "a field given twice: " << f.name;
      EXPECT_FALSE(f.value.empty()) << f.name;
    }
    return {};
  }

 private:
  KeptEntries& m_kept;
};

class CliJournalTest : public CliTest {
 protected:
  CliJournalTest() {
    journal = [this] { return std::make_unique<KeepingJournal>(kept); };
  }
  ~CliJournalTest() override { std::remove(historyPath().c_str()); }
  std::string historyPath() const { return (images.folder() / "history.jsonl").string(); }

  KeptEntries kept;
};

// An entry per board exactly when --journal is given or standard error is the journal, with the
// facts of the history line of the same board; a check, which sends nothing, writes none.
TEST_F(CliJournalTest, AnEntryWhenAskedOrWhenStandardErrorIsTheJournal) {
  struct Case {
    const char* name;
    bool check;
    bool flag;
    bool errIsJournal;
    bool written;
  };
  for (const Case c : {Case{"--journal", false, true, false, true},
                       Case{"standard error the journal", false, false, true, true},
                       Case{"neither", false, false, false, false},
                       Case{"check, standard error the journal", true, false, true, false}}) {
    SCOPED_TRACE(c.name);
    unplugAll();
    kept.entries.clear();
    std::remove(historyPath().c_str());
    addBoard(u"SIM-0042");
    errIsJournal = c.errIsJournal;
    std::vector<std::string> args = {"upgrade", "--log", historyPath()};
    if (c.check) args = {"check"};
    if (c.flag) args.push_back("--journal");

    const CliRun r = run(args);

    ASSERT_EQ(r.code, 0) << r.err;
    if (!c.written) {
      EXPECT_TRUE(kept.entries.empty());
      continue;
    }
    ASSERT_EQ(kept.entries.size(), 1u);
    std::map<std::string, std::string>& e = kept.entries.front();
    std::ifstream in(historyPath());
    std::string text;
    std::getline(in, text);
    const json line = json::parse(text);
    const std::vector<std::uint8_t> image = imageBytes();
    EXPECT_EQ(e["MESSAGE_ID"], BoardResultMessageId);
    EXPECT_EQ(e["PRIORITY"], "6");
    EXPECT_EQ(e["HIDFW_COMMAND"], "upgrade");
    EXPECT_EQ(e["HIDFW_PORT"], line.at("port"));
    EXPECT_EQ(e["HIDFW_SERIAL"], "SIM-0042");
    EXPECT_EQ(e["HIDFW_VENDOR_ID_BEFORE"], line.at("before").at("vendorId"));
    EXPECT_EQ(e["HIDFW_PRODUCT_ID_AFTER"], line.at("after").at("productId"));
    EXPECT_EQ(e["HIDFW_VERSION_AFTER"], line.at("after").at("version"));
    EXPECT_EQ(e["HIDFW_IMAGE"], line.at("image"));
    EXPECT_EQ(e["HIDFW_IMAGE_SIZE"], std::to_string(image.size()));
    EXPECT_EQ(e["HIDFW_IMAGE_SHA256"], sha256Hex(image.data(), image.size()));
    EXPECT_EQ(e["HIDFW_RECORDS"], std::to_string(ImageRecords));
    EXPECT_EQ(e["HIDFW_TOTAL_RECORDS"], std::to_string(ImageRecords));
    EXPECT_EQ(std::stod(e["HIDFW_SECONDS"]), line.at("seconds").get<double>());
    EXPECT_EQ(e["HIDFW_RESULT"], "done");
    EXPECT_EQ(e["HIDFW_EXIT_CODE"], "0");
    EXPECT_TRUE(contains(e["MESSAGE"], "done")) << e["MESSAGE"];
  }
}

// A slots file's name for the board's port is its HIDFW_SLOT and the first word of its MESSAGE; a
// port the file does not name has no HIDFW_SLOT and its MESSAGE starts with the port.
TEST_F(CliJournalTest, TheSlotNamesTheBoardInItsEntry) {
  addBoard(u"SIM-0001");
  addBoard(u"SIM-0002");
  const std::filesystem::path slots = images.folder() / "slots.json";
  std::ofstream(slots) << R"({"sim-1": "A1"})";

  const CliRun r = run({"--slots", slots.string(), "upgrade", "--all", "--journal"});

  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(kept.entries.size(), 2u);
  std::map<std::string, std::map<std::string, std::string>> byPort;
  for (const auto& e : kept.entries) byPort[e.at("HIDFW_PORT")] = e;
  EXPECT_EQ(byPort["sim-1"]["HIDFW_SLOT"], "A1");
  EXPECT_TRUE(byPort["sim-1"]["MESSAGE"].starts_with("A1 (sim-1, SIM-0001): done"))
      << byPort["sim-1"]["MESSAGE"];
  EXPECT_EQ(byPort["sim-2"].count("HIDFW_SLOT"), 0u);
  EXPECT_TRUE(byPort["sim-2"]["MESSAGE"].starts_with("sim-2 (SIM-0002): done"))
      << byPort["sim-2"]["MESSAGE"];
  std::filesystem::remove(slots);
}

// A board that failed: its result, exit code and what to do next; no image digest, as nothing
// was sent.
TEST_F(CliJournalTest, AFailedBoardsEntryHasItsResultAndNoDigest) {
  addBoard();
  const std::string shortImage = writeFile("short.bin", 41);

  const CliRun r = run({"upgrade", "--journal", "--image", shortImage});

  EXPECT_EQ(r.code, 6) << r.err;
  ASSERT_EQ(kept.entries.size(), 1u);
  std::map<std::string, std::string>& e = kept.entries.front();
  EXPECT_EQ(e["HIDFW_RESULT"], "image-invalid");
  EXPECT_EQ(e["HIDFW_EXIT_CODE"], "6");
  EXPECT_EQ(e["PRIORITY"], "3");
  EXPECT_EQ(e.count("HIDFW_IMAGE_SHA256"), 0u);
  EXPECT_EQ(e.count("HIDFW_PRODUCT_ID_AFTER"), 0u);
}

// A journal that does not take the entry is a lost record: said once, the board's result stands,
// and the run that would exit 0 exits 1. Without a journal at all, --journal is refused before
// any board is touched.
TEST_F(CliJournalTest, AnEntryNotTakenFailsTheRunAndNoJournalIsRefused) {
  sim::SimulatedBoard& board = addBoard();
  kept.refuse = true;
  CliRun r = run({"upgrade", "--journal"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(board.receivedImage(), imageBytes());
  EXPECT_TRUE(contains(r.err, "could not be written to the journal: No such file or directory"))
      << r.err;

  unplugAll();
  sim::SimulatedBoard& untouched = addBoard();
  journal = nullptr;
  r = run({"upgrade", "--journal"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "There is no system journal here for --journal")) << r.err;
  EXPECT_TRUE(untouched.receivedImage().empty());
  EXPECT_EQ(untouched.appearances(), 1);
}

// A replayed session's boards were never on this host: it writes no history line and no journal
// entry, with --log or --journal (refused before the trace is read) or with standard error the
// journal.
TEST_F(CliJournalTest, AReplayKeepsNoRecordOfItsBoards) {
  addBoard(u"SIM-0042");
  const std::string trace = (images.folder() / "session.jsonl").string();
  ASSERT_EQ(run({"--record", trace, "upgrade", "-q"}).code, 0);
  for (const char* flag : {"--log", "--journal"}) {
    SCOPED_TRACE(flag);
    std::vector<std::string> args = {"--replay", trace, "upgrade", "-q", flag};
    if (flag == std::string("--log")) args.push_back(historyPath());
    const CliRun r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(contains(r.err, "cannot be used with --replay")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(historyPath()));
  }
  errIsJournal = true;
  const CliRun r = run({"--replay", trace, "upgrade", "-q"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(kept.entries.empty());
}

}  // namespace
}  // namespace hidfw::cli::testing
