// Sessions recorded on real kernel stacks (tests/traces/, from the USB guest of tests/usb/ and the
// uhid guest of tests/e2e/, hidfw-cli.exe's under Wine in that guest), replayed here without the
// guest: each ends with the exit code and the words of the recorded run.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

const std::filesystem::path Traces = HIDFW_TRACES_DIR;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The words with what the program measured between two calls (rates, times left, seconds taken)
// left out: the trace holds the calls' times, not those of the work between them. With several
// boards at once the lines are sorted, for the boards' threads interleave as they like. The
// image's SHA-256, which the program says since these sessions were recorded, is left out too:
// from the one board's image line, the line each of many boards says it in, and the one board's
// second image line, said with another image's records once the board is back as another product.
// The wait's times in milliseconds are compared on their own (waitTimes).
std::vector<std::string> words(const std::string& text, bool sorted) {
  static const std::regex measured(
      R"((-- B/s|[0-9.]+ [kM]?B/s)|([0-9-]+:[0-9-]+ left)|(in [0-9.]+ s)|( [0-9]+\.[0-9] (?![kM]?B/s)))");
  static const std::regex waited(R"(\b[0-9]+ ms\b)");
  static const std::regex digest(", SHA-256 [0-9a-f]{64}");
  static const std::regex boardsDigestLine(R"(^[^ ]+: Image: .*, SHA-256 [0-9a-f]{64}\)$)");
  std::vector<std::string> lines;
  std::istringstream in(text);
  bool imageSaid = false;
  for (std::string line; std::getline(in, line);) {
    // The replay's own note that its command line is not the recorded one (the guest's folders
    // are this computer's here).
    if (line.starts_with("Note: the trace was recorded")) continue;
    const bool image = line.starts_with("Image: ");
    if (std::regex_match(line, boardsDigestLine) || (image && imageSaid)) continue;
    imageSaid = imageSaid || image;
    lines.push_back(std::regex_replace(
        std::regex_replace(std::regex_replace(line, digest, ""), measured, "#"), waited, "# ms"));
  }
  if (sorted) std::sort(lines.begin(), lines.end());
  return lines;
}

// The wait's times that the words say in milliseconds, in order. The program reads its clock a
// moment after the call it times returns, which the trace does not hold: a replay may say one of
// them a millisecond or two otherwise.
std::vector<int> waitTimes(const std::string& text) {
  static const std::regex ms(R"(\b([0-9]+) ms\b)");
  std::vector<int> times;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), ms); m != std::sregex_iterator();
       ++m)
    times.push_back(std::stoi((*m)[1]));
  return times;
}

// The trace as the wait of today makes it: these sessions were recorded before the wait read the
// serial number of a board back with the product ID and version it had before its restart (to
// tell it from another board of its kind put on its port). That read is put in after the read of
// the board's attributes, answered with the serial number the same port's board gave at the start,
// as the recorded boards give the same one in their loader (tests/usb/usb_board.cpp).
std::string withSerialReadsOfBoardsBack(const std::string& text) {
  using nlohmann::json;
  struct Before {
    json ids;
    std::string serial;
  };
  std::map<std::string, Before> byPort;
  std::map<std::int64_t, std::map<std::string, std::string>> listed;
  std::map<std::int64_t, std::string> pathOfHandle;
  std::set<std::int64_t> sentFrom;  // threads that sent the loader command
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out += line + "\n";
    const json call = json::parse(line);
    if (!call.contains("call")) continue;
    const std::int64_t thread = call["thread"];
    const std::string kind = call["call"];
    if (kind == "list") {
      listed[thread].clear();
      for (const json& i : call["interfaces"]) listed[thread][i["path"]] = i["port"];
    } else if (kind == "open") {
      pathOfHandle[call["handle"]] = call["path"];
    } else if (kind == "send") {
      sentFrom.insert(thread);
    } else if (kind == "string" && call["which"] == "serial-number" && !sentFrom.count(thread)) {
      byPort[listed[thread][pathOfHandle[call["handle"]]]].serial = call["text"];
    } else if (kind == "attributes") {
      const std::string path = pathOfHandle[call["handle"]];
      const json ids = {call["productId"], call["versionNumber"]};
      Before& before = byPort[listed[thread][path]];
      if (!sentFrom.count(thread)) {
        before.ids = ids;
      } else if (ids == before.ids) {
        out += json{{"t", call["t"].get<double>() + call["dt"].get<double>()},
                    {"dt", 0.0},
                    {"thread", thread},
                    {"call", "string"},
                    {"handle", call["handle"]},
                    {"which", "serial-number"},
                    {"text", before.serial},
                    {"result",
                     {{"error", "none"},
                      {"operation", "read the serial number string of " + path}}}}
                   .dump() +
               "\n";
      }
    }
  }
  return out;
}

class CliTraceReplayTest : public CliTest {
 protected:
  // The recorded command again, with --replay: the program's folder in the guest held the
  // images; here the fixture's folder does. Its trace and its records (--log, --journal) are left
  // out, as a replay refuses them.
  CliRun replay(const std::filesystem::path& trace, const std::string& guestFolder) {
    for (const char* image : {PrimaryImageName, AlternateImageName})
      std::filesystem::copy_file(Traces / "images" / image, images.folder() / image,
                                 std::filesystem::copy_options::overwrite_existing);
    imageFolders = {images.folder()};
    std::ifstream in(trace);
    std::string header;
    std::getline(in, header);
    std::vector<std::string> args = {"--replay", trace.string()};
    const auto recorded = nlohmann::json::parse(header)["arguments"].get<std::vector<std::string>>();
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      // A replay keeps no record of its boards: the session's history and journal are left out.
      if (recorded[i] == "--record" || recorded[i] == "--log") {
        ++i;
        continue;
      }
      if (recorded[i] == "--journal") continue;
      args.push_back(replaced(recorded[i], guestFolder, images.folder().string()));
    }
    return run(args);
  }

  // The words of the recorded run, with this computer's folder for the guest's, whose paths are
  // written with `separator` (a backslash on Windows).
  std::vector<std::string> recordedWords(const std::string& file, const std::string& guestFolder,
                                         bool several, const std::string& separator = "/") {
    const std::string here = images.folder().string();
    return words(replaced(replaced(readText(Traces / file), guestFolder + separator, here + "/"),
                          guestFolder, here),
                 several);
  }
};

TEST_F(CliTraceReplayTest, SessionsFromTheGuestsEndAsTheyDidThere) {
  const nlohmann::json sessions = nlohmann::json::parse(readText(Traces / "sessions.json"));
  ASSERT_FALSE(sessions.empty());
  for (const nlohmann::json& session : sessions) {
    SCOPED_TRACE(session["name"].get<std::string>());
    const std::filesystem::path edited = images.folder() / "today.jsonl";
    std::ofstream(edited) << withSerialReadsOfBoardsBack(
        readText(Traces / session["trace"].get<std::string>()));
    const CliRun r = replay(edited, session["folder"]);
    EXPECT_EQ(r.code, session["exitCode"]) << r.err;
    const bool several = session.value("boards", 1) > 1;
    EXPECT_EQ(words(r.err, several), recordedWords(session["words"], session["folder"], several,
                                                   session.value("separator", "/")));
    const std::vector<int> replayed = waitTimes(r.err);
    const std::vector<int> recorded = waitTimes(readText(Traces / session["words"]));
    ASSERT_EQ(replayed.size(), recorded.size()) << r.err;
    for (std::size_t k = 0; k < recorded.size(); ++k)
      EXPECT_NEAR(replayed[k], recorded[k], 2) << r.err;
  }
}

// The load's trace with its 7th report refused as the board of the refused session refused its
// own: the replay ends there, in that session's words and with its exit code.
TEST_F(CliTraceReplayTest, LoadEditedToRefuseReport7EndsAsTheBoardsOwnRefusalDid) {
  const auto seventh = [](const std::filesystem::path& trace, nlohmann::json* result) {
    std::string text;
    std::istringstream in(readText(trace));
    std::size_t sends = 0;
    for (std::string line; std::getline(in, line);) {
      nlohmann::json json = nlohmann::json::parse(line);
      if (json.value("call", "") == "send" && ++sends == 7) {
        if (result->is_null())
          *result = json["result"];
        else
          json["result"] = *result;
      }
      text += json.dump() + "\n";
    }
    return text;
  };
  nlohmann::json refusal;
  seventh(Traces / "usb-refused.jsonl", &refusal);
  ASSERT_EQ(refusal["error"], "refused");
  const std::filesystem::path edited = images.folder() / "edited.jsonl";
  std::ofstream(edited) << seventh(Traces / "usb-load.jsonl", &refusal);

  const CliRun r = replay(edited, "/tmp/rec");
  EXPECT_EQ(r.code, 7) << r.err;
  EXPECT_EQ(words(r.err, false), recordedWords("usb-refused.err", "/tmp/rec", false));
}

// A station's --watch ends only when the user stops it: its trace has where the stop came, and
// the replay, which nobody stops, stops there and ends as the recorded run did (in the same
// words but for what was measured between two calls, and in the order its threads took).
class CliTraceStationTest : public CliFixture<SteadyClock> {
 protected:
  CliTraceStationTest() { pollInterval = std::chrono::milliseconds(5); }
  std::string tracePath() const { return (images.folder() / "station.jsonl").string(); }

  void addQuickBoard(const char* serial) {
    sim::BoardConfig config;
    config.identity.serialNumber.assign(serial, serial + std::strlen(serial));
    config.leaveDelay = std::chrono::milliseconds(1);
    config.returnDelay = std::chrono::milliseconds(10);
    config.reportLatency = {};
    platform.addBoard(std::move(config));
  }
};

TEST_F(CliTraceStationTest, WatchStoppedByTheUserReplaysToTheSameEnd) {
  addQuickBoard("SIM-0001");
  addQuickBoard("SIM-0002");
  std::atomic<bool> stop{false};
  interruptRequested = [&] { return stop.load(); };
  stationKept = [&](const StationKept& kept) {
    if (kept.boards == 2) stop = true;  // both are done
  };
  const std::vector<std::string> args = {"--simulate=2", "upgrade", "--watch"};
  std::vector<std::string> recording = args;
  recording.insert(recording.begin(), {"--record", tracePath()});
  const CliRun recorded = run(recording);
  ASSERT_TRUE(stop) << recorded.err;
  EXPECT_TRUE(contains(recorded.err, "Summary: 2 of 2 boards done")) << recorded.err;

  std::ifstream in(tracePath());
  std::vector<nlohmann::json> stops;
  for (const nlohmann::json& line : jsonLines({std::istreambuf_iterator<char>(in), {}}))
    if (line.value("call", "") == "stop") stops.push_back(line);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].at("thread"), 1) << "seen by the thread that watches the ports";

  // Nobody stops the replay, and no board answers it.
  interruptRequested = nullptr;
  stationKept = nullptr;
  unplugAll();
  const std::size_t callsBefore = platform.calls().size();
  std::vector<std::string> replaying = {"--replay", tracePath()};
  replaying.insert(replaying.end(), args.begin() + 1, args.end());
  const CliRun replayed = run(replaying);
  EXPECT_EQ(replayed.code, recorded.code) << replayed.err;
  EXPECT_EQ(words(replayed.err, true), words(recorded.err, true)) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(platform.calls().size(), callsBefore);
}

}  // namespace
}  // namespace hidfw::cli::testing
