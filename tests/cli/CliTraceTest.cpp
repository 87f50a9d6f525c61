// --record and --replay: a recorded run played back without the board ends as the recorded one,
// and a replay that the program leaves ends there with exit code 1.

#include <fstream>
#include <functional>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

class CliTraceTest : public CliTest {
 protected:
  std::string tracePath() const { return (images.folder() / "session.jsonl").string(); }
  std::string image() const { return (images.folder() / PrimaryImageName).string(); }

  CliRun withTrace(const char* option, std::vector<std::string> args) {
    args.insert(args.begin(), {option, tracePath()});
    return run(args);
  }
};

struct Session {
  const char* name;
  std::function<void(sim::SimulatedBoard&)> board;
  std::vector<std::string> args;  // the image is added to upgrade and load
  int code;
};

class CliRecordedSession : public CliTraceTest, public ::testing::WithParamInterface<Session> {};

TEST_P(CliRecordedSession, ReplaysWithTheSameExitCodeAndWords) {
  const Session& s = GetParam();
  s.board(addBoard());
  std::vector<std::string> args = s.args;
  if (args.front() != "list") args.insert(args.end(), {"--image", image()});
  const CliRun recorded = withTrace("--record", args);
  ASSERT_EQ(recorded.code, s.code) << recorded.err;

  std::ifstream in(tracePath());
  std::string header;
  std::getline(in, header);
  std::vector<std::string> recordedArgs = args;
  recordedArgs.insert(recordedArgs.begin(), {"--record", tracePath()});
  EXPECT_EQ(nlohmann::json::parse(header)["arguments"], recordedArgs);

  // No board at all now: every answer comes from the trace.
  unplugAll();
  const std::size_t callsBefore = platform.calls().size();
  const CliRun replayed = withTrace("--replay", args);
  EXPECT_EQ(replayed.code, recorded.code);
  EXPECT_EQ(replayed.err, recorded.err);
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(platform.calls().size(), callsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, CliRecordedSession,
    ::testing::Values(
        Session{"Upgrade", [](sim::SimulatedBoard&) {}, {"upgrade"}, 0},
        Session{"Load", [](sim::SimulatedBoard&) {}, {"load", "-v"}, 0},
        Session{"RefusedReport", [](sim::SimulatedBoard& b) { b.failReport = 7; }, {"load"}, 7},
        Session{"NeverReturns",
                [](sim::SimulatedBoard& b) {
                  b.config().loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
                },
                {"upgrade", "--timeout", "30"}, 8},
        Session{"Listing", [](sim::SimulatedBoard&) {}, {"list", "--json"}, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(CliTraceTest, ReplayThatTheProgramLeavesEndsThereWithExitCodeOne) {
  addBoard();
  ASSERT_EQ(withTrace("--record", {"load", "--image", image()}).code, 0);
  // One byte of record 5 changed.
  std::vector<std::uint8_t> bytes = imageBytes();
  bytes[4 * ImageRecordSize + 3] ^= 0x80;
  std::ofstream(image(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  const CliRun r = withTrace("--replay", {"load", "--image", image()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "hidfw-cli: The replay differs from the trace at line ")) << r.err;
  EXPECT_TRUE(contains(r.err, "the trace has report 5 sent on handle 1 (")) << r.err;
  EXPECT_TRUE(contains(r.err, "byte 4 is ")) << r.err;  // byte 0 is the report ID
  // Nothing the program said about the failed report it was made to believe in.
  EXPECT_FALSE(contains(r.err, "was not taken by the board")) << r.err;
}

// A session recorded with --simulate was sent the simulation's own images; the replay is given
// them again, wherever the images of this computer are, unless it is given an image itself.
TEST_F(CliTraceTest, SimulatedSessionsReplayWithTheSimulationsImages) {
  const std::filesystem::path installed = images.folder() / "installed";
  std::filesystem::create_directory(installed);
  realImageFolders = {installed};
  for (const char* command : {"upgrade", "load"}) {
    SCOPED_TRACE(command);
    unplugAll();
    addBoard();
    const CliRun recorded = run({"--simulate", "--record", tracePath(), command});
    ASSERT_EQ(recorded.code, 0) << recorded.err;
    unplugAll();
    const CliRun replayed = withTrace("--replay", {command});
    EXPECT_EQ(replayed.code, recorded.code);
    EXPECT_EQ(replayed.err, recorded.err);
    EXPECT_EQ(replayed.out, recorded.out);
  }
}

// A trace recorded by another version or with another command line is said once before its
// replay; the same command line (what gives the boards and records them aside) is not.
TEST_F(CliTraceTest, ATraceRecordedOtherwiseIsSaidOnceBeforeItsReplay) {
  addBoard();
  ASSERT_EQ(run({"--simulate", "--record", tracePath(), "upgrade", "-q"}).code, 0);
  unplugAll();
  const std::string note = "Note: the trace was recorded";
  EXPECT_FALSE(contains(withTrace("--replay", {"upgrade", "-q"}).err, note));

  const CliRun other = withTrace("--replay", {"upgrade", "-q", "--timeout", "20"});
  EXPECT_TRUE(contains(other.err, note + " with 'upgrade -q' (this run: 'upgrade -q --timeout 20')"))
      << other.err;

  std::ifstream in(tracePath());
  std::string header, rest;
  std::getline(in, header);
  rest.assign(std::istreambuf_iterator<char>(in), {});
  in.close();
  nlohmann::json edited = nlohmann::json::parse(header);
  edited["version"] = "0.0.1";
  std::ofstream(tracePath(), std::ios::binary) << edited.dump() << "\n" << rest;
  const CliRun older = withTrace("--replay", {"upgrade", "-q"});
  EXPECT_EQ(older.code, 0) << older.err;
  const std::size_t at = older.err.find(note + " by version 0.0.1");
  EXPECT_NE(at, std::string::npos) << older.err;
  EXPECT_EQ(older.err.find(note, at + 1), std::string::npos) << "said once";
}

// The program that gives up on a board before the trace did says why, after the call that
// differs: the replay's message passes it on.
TEST_F(CliTraceTest, ReplayOfAnImageTheProgramRefusesSaysWhatTheProgramSaid) {
  addBoard();
  ASSERT_EQ(run({"--simulate", "--record", tracePath(), "upgrade"}).code, 0);
  const std::string missing = (images.folder() / "none.bin").string();
  const CliRun r = withTrace("--replay", {"upgrade", "--image", missing});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "and the program closed handle 1. The program said: The firmware "
                              "image " + missing + " does not exist."))
      << r.err;
}

TEST_F(CliTraceTest, TraceOptionsThatCannotBeFollowedAreRefused) {
  addBoard();
  const std::string missing = (images.folder() / "none" / "t.jsonl").string();
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"--replay", tracePath(), "--simulate", "upgrade"}, 2, "--simulate excludes --replay"},
      {{"--record-without-data", "upgrade"}, 2, "--record-without-data requires --record"},
      {{"--record", tracePath()}, 2, "No command was given"},
      {{"--replay", missing, "upgrade"}, 1, "cannot be replayed: it cannot be read"},
      {{"--record", missing, "upgrade"}, 1, "cannot be recorded to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CliRun r = run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(platform.board(0).reports().empty());
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
