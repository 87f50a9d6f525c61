// Session traces: what the recorder writes (read back with nlohmann-json, not with the replay's
// reader), and what a replay of it answers, against the simulated board.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "device/RecordingPlatform.h"
#include "device/SessionReplay.h"

namespace hidfw::test {
namespace {

using nlohmann::json;
using trace::ReportData;
using trace::SessionReplay;

// An upgrade of a simulated board is run through a recorder that writes JSON lines, and the text
// is then read into a replay whose own platform and clock answer the same upgrade again. Tests
// check the lines themselves, or compare the replayed result with the recorded one and ask
// finish() where the two part. To provoke a difference they edit the trace, or change the image
// between recording and replay. A board must be added before recordUpgrade(), which leaves its
// result in a shared member for the later comparison. The last tests feed the reader input it must
// refuse.
constexpr std::size_t Records = 12;

// A stand-in for SHA-256: the core has none, and which digest it is does not matter here.
std::string fakeDigest(std::span<const std::uint8_t> bytes) {
  // Starting from the length tells runs of zeros apart: one zero byte gives 31, two give 1922.
  // Multiplying by 31 makes the order count: {1, 2} gives 1955 and {2, 1} gives 1985. Overflow
  // wraps, which is well defined for an unsigned type.
  std::size_t sum = bytes.size();
  for (std::uint8_t b : bytes) sum = sum * 31 + b;
  return std::to_string(sum);
}

class SessionTraceTest : public ::testing::Test, protected BoardFixture {
 protected:
  // The image is written before any test body runs, so recording and replay load the same 12
  // records unless a test rewrites the file.
  SessionTraceTest() { images.write(PrimaryImageName, bytesOfSize(Records * ImageRecordSize)); }

  // An upgrade of the simulated board through a recorder: its trace.
  std::string recordUpgrade(ReportData reports = ReportData::Bytes,
                            const UpgradeOptions& options = {}) {
    std::ostringstream text;
    // The recorder's callback writes into the stream declared above it, so the stream must outlive
    // the recorder.
    trace::RecordingPlatform recorder(platform, clock, header(reports), fakeDigest,
                                      [&](const std::string& line) { text << line << '\n'; });
    // The search for the board goes through the recorder too. Its calls therefore open the trace,
    // and a replay has to make the same search before its upgrade.
    EXPECT_TRUE(FindTheHid(recorder, state, accepted));
    recorded = runUpdate(UpdateFlow::Upgrade,
                         {recorder, state, accepted, choice(), clock, options, &listener});
    // The state is emptied while the recorder is still alive and before the text is taken. A
    // handle it still holds is closed here, and that close gets into the trace.
    state = DeviceState{};
    return text.str();
  }

  trace::TraceHeader header(ReportData reports) const {
    // The accepted boards are part of the header because the reader refuses a trace made for other
    // ones.
    return {"hidfw-test", "1.0", "test system", {"upgrade"}, reports, accepted};
  }

  // The stream is gone when this returns, so the replay must have taken in the whole trace by
  // then. On failure the pointer is null and error says why.
  std::unique_ptr<SessionReplay> read(const std::string& text, std::string& error) {
    std::istringstream in(text);
    return SessionReplay::read(in, accepted, fakeDigest, error);
  }

  // The upgrade again, answered by `replay` on its clock.
  UpdateResult replayUpgrade(SessionReplay& replay, RecordingListener& watcher,
                             const UpgradeOptions& options = {}) {
    // The replay starts from a state of its own, as a fresh program would. It is destroyed on
    // return, so handles it holds are closed before the caller asks finish().
    DeviceState replayed;
    // The result of the search is not checked, because some traces are edited so that it may fail.
    // The update result or finish() then shows it.
    FindTheHid(replay.platform(), replayed, accepted);
    return runUpdate(UpdateFlow::Upgrade, {replay.platform(), replayed, accepted, choice(),
                                           replay.clock(), options, &watcher});
  }

  static std::vector<json> lines(const std::string& text) {
    std::vector<json> out;
    std::istringstream in(text);
    // A line that is not JSON, an empty one included, makes the parser throw and so fails the
    // test.
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  // `text` with the line that `edit` changes (given each call line and its number) changed, or
  // left out when edit returns false.
  static std::string edited(const std::string& text,
                            const std::function<bool(json&, std::size_t)>& edit) {
    std::string out;
    std::size_t number = 0;
    for (json line : lines(text)) {
      // Numbers are those of the original text: a line that is left out still counts.
      ++number;
      if (number == 1 || edit(line, number)) out += line.dump() + "\n";
    }
    return out;
  }

  // The result of the last recordUpgrade(), the measure for the replay's.
  UpdateResult recorded;
};

TEST_F(SessionTraceTest, RecordsEveryCallInOrderWithItsAnswer) {
  platform.addBoard({});
  const std::vector<json> trace = lines(recordUpgrade());
  ASSERT_TRUE(recorded.ok()) << recorded.message;

  const json& first = trace.front();
  EXPECT_EQ(first["schema"], 1);
  EXPECT_EQ(first["program"], "hidfw-test");
  EXPECT_EQ(first["reports"], "bytes");
  EXPECT_EQ(first["accepted"]["vendorId"], accepted.AcceptedVendorId);
  EXPECT_EQ(first["accepted"]["productIds"].size(), accepted.AcceptedProductIds.size());

  std::vector<std::string> calls;
  // An open adds one to its handle and a close takes one away, so a handle that was opened and
  // closed ends at 0.
  std::map<int, int> openedAndClosed;
  double last = 0;
  std::vector<std::string> sent;
  for (std::size_t i = 1; i < trace.size(); ++i) {
    const json& line = trace[i];
    calls.push_back(line["call"]);
    EXPECT_GE(line["t"].get<double>(), last) << line;
    last = line["t"];
    // Threads are numbered from 1, and the whole upgrade runs on the test's own thread.
    EXPECT_EQ(line["thread"], 1);
    if (line["call"] == "open") ++openedAndClosed[line["handle"]];
    if (line["call"] == "close") --openedAndClosed[line["handle"]];
    if (line["call"] == "send") sent.push_back(line["bytes"]);
    if (line["call"] == "list" && !line["interfaces"].empty()) {
      const json& info = line["interfaces"][0];
      EXPECT_EQ(info["vendorId"], accepted.AcceptedVendorId);
      EXPECT_FALSE(info["port"].get<std::string>().empty());
      EXPECT_FALSE(info["instance"].get<std::string>().empty());
    }
    if (line["call"] == "string" && line["which"] == "serial-number") {
      EXPECT_EQ(line["text"], "SIM-0001");
    }
  }
  EXPECT_EQ(calls.front(), "list");
  for (const auto& [handle, balance] : openedAndClosed) EXPECT_EQ(balance, 0) << handle;
  // The loader command and every record, as the board received them.
  const auto received = reportsOf(platform.board(0));
  // The sizes are asserted first because the loop below indexes both lists together.
  ASSERT_EQ(sent.size(), received.size());
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i], trace::hexBytes(received[i])) << "report " << i + 1;
  // The restart's wait is in the times.
  EXPECT_GE(last, 1.5);
}

TEST_F(SessionTraceTest, WithoutDataKeepsEachReportsLengthAndDigestOnly) {
  platform.addBoard({});
  const std::vector<json> trace = lines(recordUpgrade(ReportData::Sha256));
  EXPECT_EQ(trace.front()["reports"], "sha256");
  const auto received = reportsOf(platform.board(0));
  std::size_t sends = 0;
  for (const json& line : trace) {
    // The header has no "call", so the default "" lets it be passed over like the other calls.
    if (line.value("call", "") != "send") continue;
    EXPECT_FALSE(line.contains("bytes")) << line;
    // The n-th send of the trace is held against the n-th report the board took, so the order is
    // checked along with the length and digest.
    EXPECT_EQ(line["length"], received[sends].size());
    EXPECT_EQ(line["sha256"], fakeDigest(received[sends]));
    ++sends;
  }
  // 12 records and the loader command before them make 13 sends.
  EXPECT_EQ(sends, Records + 1);
}

class SessionTraceReplay : public SessionTraceTest,
                           public ::testing::WithParamInterface<ReportData> {};

TEST_P(SessionTraceReplay, AnswersAsTheBoardDidOnTheTracesClock) {
  {
    platform.addBoard({});
    const std::string text = recordUpgrade(GetParam());
    std::string error;
    const auto replay = read(text, error);
    // The pointer is asserted because the steps below use it.
    ASSERT_TRUE(replay) << error;
    RecordingListener watcher;
    const UpdateResult result = replayUpgrade(*replay, watcher);
    EXPECT_EQ(result.status, recorded.status);
    // The count covers the image's records alone: 12, without the loader command.
    EXPECT_EQ(result.sent, Records);
    EXPECT_EQ(watcher.stages, listener.stages);
    // No value means that the program made the trace's calls and no others.
    EXPECT_EQ(replay->finish(), std::nullopt);
    // The board's restart took 1.5 s on the trace's clock, and none on this one.
    EXPECT_GE(replay->clock().now(), std::chrono::milliseconds(1500));
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, SessionTraceReplay,
                         ::testing::Values(ReportData::Bytes, ReportData::Sha256),
                         [](const auto& test) {
                           return test.param == ReportData::Bytes ? "Bytes" : "Sha256";
                         });

TEST_F(SessionTraceTest, BoardThatNeverReturnsReplaysItsWholeWait) {
  sim::BoardConfig config;
  config.loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
  platform.addBoard(config);
  UpgradeOptions options;
  options.waitTimeout = std::chrono::seconds(30);
  const std::string text = recordUpgrade(ReportData::Bytes, options);
  ASSERT_EQ(recorded.status, UpdateStatus::BoardDidNotReturn);
  std::string error;
  const auto replay = read(text, error);
  ASSERT_TRUE(replay) << error;
  RecordingListener watcher;
  // The replay gets the same options as the recording. With another timeout the program would
  // wait, and so call, differently from the trace.
  EXPECT_EQ(replayUpgrade(*replay, watcher, options).status, UpdateStatus::BoardDidNotReturn);
  EXPECT_EQ(replay->finish(), std::nullopt);
  // The replay's clock has to cover the full 30 seconds too, although the test does not wait for
  // them.
  EXPECT_GE(replay->clock().now(), std::chrono::seconds(30));
}

// A trace that the program's calls leave, and where.
struct Departure {
  const char* name;
  // Called for the lines after the header. It may change a line in place, or return false to leave
  // it out.
  std::function<bool(json&, std::size_t)> edit;  // of the trace
  // An index into the image. As 0 stands for no change, the very first byte cannot be chosen.
  std::size_t imageByteChanged;                  // 0: the same image
  UpdateStatus status;
  const char* difference;  // in finish()'s words; empty: none
};

class SessionReplayDeparture : public SessionTraceTest,
                               public ::testing::WithParamInterface<Departure> {};

// The how-manieth send a line is on its handle.
std::function<bool(json&, std::size_t)> onSend(std::size_t handle, std::size_t report,
                                               std::function<bool(json&)> edit) {
  // std::function copies its lambda, so the counts live behind a shared pointer that the copies
  // have in common. They run on from call to call, so one edit serves a single pass over a trace.
  auto count = std::make_shared<std::map<std::size_t, std::size_t>>();
  return [=](json& line, std::size_t) {
    if (line["call"] != "send") return true;
    const std::size_t h = line["handle"];
    // Sends are counted for each handle separately. With handle 3 and report 7, the loader command
    // on an earlier handle does not shift the count, and the seventh record is the line edited.
    return ++(*count)[h] == report && h == handle ? edit(line) : true;
  };
}

// The recording is made with the good image, and the changes come after it. The last case takes
// out one line, the ninth send on handle 3, so the program's ninth report has no matching line.
TEST_P(SessionReplayDeparture, EndsWhereTheLiveRunWould) {
  const Departure& d = GetParam();
  platform.addBoard({});
  const std::string text = edited(recordUpgrade(), d.edit);
  ASSERT_TRUE(recorded.ok());
  if (d.imageByteChanged) {
    auto bytes = bytesOfSize(Records * ImageRecordSize);
    // Flipping one bit makes sure the byte differs whatever it was. Index 4 * ImageRecordSize + 7
    // lies in the fifth record, hence "report 5" in the expected message.
    bytes[d.imageByteChanged] ^= 0x01;
    images.write(PrimaryImageName, bytes);
  }
  std::string error;
  const auto replay = read(text, error);
  ASSERT_TRUE(replay) << error;
  std::optional<std::string> told;
  // The callback reports a difference while the program runs; finish() gives it afterwards. Where
  // none is expected, both must stay empty.
  replay->onDifference([&](const std::string& message) { told = message; });
  RecordingListener watcher;
  const UpdateResult result = replayUpgrade(*replay, watcher);
  EXPECT_EQ(result.status, d.status) << result.message;
  const std::optional<std::string> difference = replay->finish();
  if (*d.difference == '\0') {
    EXPECT_EQ(difference, std::nullopt);
    EXPECT_EQ(told, std::nullopt);
  } else {
    ASSERT_TRUE(difference);
    EXPECT_NE(difference->find(d.difference), std::string::npos) << *difference;
  }
}

// Handle 3 is the board back in its loader (1 and 2 were its two handles before the restart).
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionReplayDeparture,
    ::testing::Values(
        Departure{"ImageByteChanged", [](json&, std::size_t) { return true; },
                  4 * ImageRecordSize + 7, UpdateStatus::ReportFailed,
                  ": the trace has report 5 sent on handle 3 (65 bytes, 00 "},
        Departure{"ReportRefusedInTheTrace",
                  onSend(3, 7,
                         [](json& line) {
                           // The recorded answer is replaced as a whole, and the replay has to
                           // hand this refusal to the program as the live platform would. The
                           // upgrade then stops at record 7. Records 8 to 12 stay in the trace
                           // unsent, and this is still expected to count as no difference.
                           line["result"] = {{"error", "refused"},
                                             {"operation", "send feature report"},
                                             {"systemError", 32},
                                             {"message", "Broken pipe"}};
                           return true;
                         }),
                  0, UpdateStatus::ReportFailed, ""},
        Departure{"TraceCutShort", onSend(3, 9, [](json&) { return false; }), 0,
                  UpdateStatus::ReportFailed, "the program sent report 9 on handle 3"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SessionTraceTest, ReplayNamesTheTracesCallThatTheProgramNeverMade) {
  platform.addBoard({});
  std::string text = recordUpgrade();
  // The added call has the thread number of the upgrade, so it comes after that thread's last
  // call. The program has no reason to list again and succeeds, which leaves it to finish() to
  // name the line.
  text += json{{"t", 9.0}, {"thread", 1}, {"call", "list"}, {"interfaces", json::array()},
               {"result", {{"error", "none"}, {"operation", "list"}}}}
              .dump() +
          "\n";
  std::string error;
  const auto replay = read(text, error);
  ASSERT_TRUE(replay) << error;
  RecordingListener watcher;
  EXPECT_TRUE(replayUpgrade(*replay, watcher).ok());
  // Lines are counted from 1 with the header as the first, so the number of lines is also the
  // number of the last one.
  const std::size_t lastLine = lines(text).size();
  EXPECT_EQ(replay->finish(), "The replay differs from the trace at line " +
                                  std::to_string(lastLine) +
                                  ": the program ended, and the trace has a listing of the HID "
                                  "interfaces.");
}

TEST_F(SessionTraceTest, ThreadsFollowTheirOwnThreadOfTheTrace) {
  // Two boards loaded at once, each by a thread of its own; replayed one after the other.
  sim::BoardConfig second;
  second.identity.serialNumber = u"SIM-0002";
  platform.addBoard({});
  platform.addBoard(second);
  std::vector<HidInterfaceInfo> listed;
  // The listing is asked of the platform itself, before the recorder exists, so the trace starts
  // with an open.
  platform.listInterfaces(listed);
  ASSERT_EQ(listed.size(), 2u);
  // ASSERT returns from this lambda alone, so a failed open ends that thread's work and the test
  // goes on.
  const auto load = [&](HidPlatform& through, const HidInterfaceInfo& info) {
    std::unique_ptr<HidDevice> device;
    ASSERT_TRUE(through.open(info.path, OpenMode::Blocking, device).ok());
    for (std::size_t i = 0; i < 3; ++i) {
      // A report is filled with one value that rises by one: a path of 10 characters would give
      // reports of 10, 11 and 12. A report replayed out of order would therefore differ.
      std::vector<std::uint8_t> report(65, static_cast<std::uint8_t>(i + info.path.size()));
      device->sendFeatureReport(report);
    }
  };
  std::ostringstream text;
  {
    // The digest function is left empty because the reports are kept as bytes.
    trace::RecordingPlatform recorder(platform, clock, header(ReportData::Bytes), {},
                                      [&](const std::string& line) { text << line << '\n'; });
    std::thread a([&] { load(recorder, listed[0]); });
    // The first thread is joined before the second starts, so the lines are written by one thread
    // at a time and the first board's come first.
    a.join();
    std::thread b([&] { load(recorder, listed[1]); });
    b.join();
  }
  std::string error;
  const auto replay = read(text.str(), error);
  ASSERT_TRUE(replay) << error;
  // The order is turned round: the first thread to call the replay opens the board of the trace's
  // second thread. Matching threads by their order of arrival would report a difference here.
  std::thread b([&] { load(replay->platform(), listed[1]); });
  b.join();
  std::thread a([&] { load(replay->platform(), listed[0]); });
  a.join();
  EXPECT_EQ(replay->finish(), std::nullopt);
}

TEST_F(SessionTraceTest, TracesThatCannotBeReplayedAreRefusedWithTheReason) {
  platform.addBoard({});
  const std::string good = recordUpgrade();
  // The first line with its line break, a valid header to which the cases below add a single bad
  // line.
  const std::string header = good.substr(0, good.find('\n') + 1);
  // Each of these copies differs from the good header in one field, so a refusal can be traced to
  // that field.
  json otherBoards = json::parse(header);
  otherBoards["accepted"]["vendorId"] = 0x1234;
  json otherSchema = json::parse(header);
  otherSchema["schema"] = 2;
  json digests = json::parse(header);
  digests["reports"] = "sha256";
  const struct {
    std::string text;
    // False passes no digest function to the reader, which must then refuse a trace kept as
    // digests.
    bool withDigest;
    const char* error;
  } cases[] = {
      {"", true, "it is empty"},
      {"{\"call\":\"list\"}\n", true, "not the header of a session trace of format 1"},
      {otherSchema.dump() + "\n", true, "not the header of a session trace of format 1"},
      {otherBoards.dump() + "\n", true, "recorded by a build that accepts other boards"},
      {digests.dump() + "\n", false, "kept as SHA-256, which this program cannot compute"},
      {header + "{\"t\":0,\"thread\":1,\"call\":\"dance\",\"handle\":1}\n", true,
       "line 2: unknown call \"dance\""},
      {header + "not json\n", true, "line 2: "},
      {header +
           "{\"t\":0,\"thread\":1,\"call\":\"send\",\"handle\":1,\"length\":2,\"bytes\":\"0g0\","
           "\"result\":{\"error\":\"none\",\"operation\":\"\"}}\n",
       true, "line 2: \"bytes\" are not \"length\" bytes in hexadecimal"},
      // A line no trace has, such as one endless line of a device's bytes, is not read on.
      {header + "\n" + std::string((1 << 20) + 1, '0'), true, "line 3: longer than 1 MiB"},
      {std::string(3 << 20, 'x'), true, "line 1: longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    std::string error;
    // The function is wrapped in trace::Digest so that both branches of the conditional have one
    // type. The null branch becomes an empty function.
    EXPECT_FALSE(SessionReplay::read(in, accepted, c.withDigest ? trace::Digest(fakeDigest) : nullptr,
                                     error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// A trace may hold a value of any length up to a line's 1 MiB: a message that quotes one (a path,
// a digest, the reader's words on a line) quotes its start only.
TEST_F(SessionTraceTest, MessagesQuoteAtMostTheStartOfALongValueOfTheTrace) {
  // 500 KiB keeps the line under the 1 MiB limit, so the line is read and the long value can reach
  // the message.
  const std::string longPath = "/dev/" + std::string(500 * 1024, 'p');
  const std::string longDigest(500 * 1024, 'd');
  const auto openOf = [](const std::string& path) {
    // The path is captured by value, as the lambda is kept in the table and used after openOf()
    // has returned.
    return [path](json& line, std::size_t) {
      if (line["call"] == "open") line["path"] = path;
      return true;
    };
  };
  const struct {
    const char* name;
    ReportData reports;
    std::function<bool(json&, std::size_t)> edit;
    const char* says;
  } differences[] = {
      {"the trace's open", ReportData::Bytes, openOf(longPath), "the trace has an open of /dev/ppp"},
      {"the program's open", ReportData::Bytes,
       [&](json& line, std::size_t) {
         // Changing the listing and not the open turns the case round: the program opens the long
         // path it was given, while the trace still has the short one.
         if (line["call"] == "list")
           for (json& info : line["interfaces"]) info["path"] = longPath;
         return true;
       },
       "and the program opened /dev/ppp"},
      {"the trace's digest", ReportData::Sha256,
       [&](json& line, std::size_t) {
         if (line["call"] == "send") line["sha256"] = longDigest;
         return true;
       },
       "(65 bytes, SHA-256 ddd"},
  };
  for (const auto& c : differences) {
    SCOPED_TRACE(c.name);
    // A round adds a board of its own and unplugs it after recording, so the next round again
    // finds a single board. Unplugged boards stay in the count, which makes the newest one the
    // last.
    platform.addBoard({});
    const std::string text = edited(recordUpgrade(c.reports), c.edit);
    platform.board(platform.boardCount() - 1).unplug();
    std::string error;
    const auto replay = read(text, error);
    ASSERT_TRUE(replay) << error;
    RecordingListener watcher;
    // The result of the upgrade does not matter here; what counts is the message that finish()
    // gives.
    replayUpgrade(*replay, watcher);
    const std::string message = replay->finish().value_or("");
    EXPECT_NE(message.find(c.says), std::string::npos) << message.substr(0, 1000);
    // The three dots show that the value was cut, and the size limit below that the cut was short
    // enough.
    EXPECT_NE(message.find("..."), std::string::npos) << message.substr(0, 1000);
    EXPECT_LT(message.size(), 1000u) << message.substr(0, 1000);
  }

  // The boards of the rounds above are unplugged, so the recording needs a new one.
  platform.addBoard({});
  const std::string good = recordUpgrade();
  const std::string header = good.substr(0, good.find('\n') + 1);
  // The first text is valid JSON with a call name of 500 KiB that the reader does not know. The
  // second ends its string with a raw control character, which JSON does not allow, so the parser
  // fails after taking in the whole value.
  const std::string unreadable[] = {
      header + json{{"t", 0}, {"thread", 1}, {"call", longPath}, {"handle", 1}}.dump() + "\n",
      // The JSON reader's words name the last token it read: here the whole of a long string.
      header + "{\"t\":0,\"path\":\"" + longPath + "\x01\"}\n",
  };
  for (const std::string& trace : unreadable) {
    std::string error;
    EXPECT_FALSE(read(trace, error));
    // Searching backwards from position 0 can match at the very start only, so this checks that
    // the message begins with the line's number.
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error.substr(0, 1000);
    EXPECT_NE(error.find("..."), std::string::npos) << error.substr(0, 1000);
    EXPECT_LT(error.size(), 1000u) << error.substr(0, 1000);
  }
}

#ifndef _WIN32  // FIFOs and /dev/zero
// What is not a file of its own is refused before it is opened: a FIFO would hold the open until a
// writer came, a device would be read for ever.
TEST_F(SessionTraceTest, AFolderAFifoOrADeviceIsRefusedAtOnce) {
  const std::filesystem::path folder = images.path();
  const std::filesystem::path fifo = folder / "trace.fifo";
  // Asserted because without the FIFO its case would meet a path that does not exist, and so
  // another error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    const char* error;
  } cases[] = {
      {folder, "it is a folder"},
      {fifo, "it is not a regular file"},
      {"/dev/zero", "it is not a regular file"},
      {folder / "none.jsonl", "it cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    // open() takes a path where read() takes a stream, so the kind of file is checked here. For
    // the FIFO, a wrong order of steps would show as a test that hangs, not as a failed
    // comparison.
    EXPECT_FALSE(SessionReplay::open(c.path, accepted, fakeDigest, error));
    EXPECT_EQ(error, c.error);
  }
}
#endif

}  // namespace
}  // namespace hidfw::test
