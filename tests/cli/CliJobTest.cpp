// How hidfw-cli drives an update: the board opened once for the run, the image opened once, the
// job stepped in a plain loop that notices a stop at once, and the facts of the result said.

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

constexpr int Ok = 0, BadImage = 6, Interrupted = 130;

// Counts the times a file is opened, as the kernel sees them.
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& file)
      : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd >= 0) m_watch = inotify_add_watch(m_fd, file.c_str(), IN_OPEN);
  }
  ~OpenCounter() {
    if (m_fd >= 0) close(m_fd);
  }
  bool watching() const { return m_watch >= 0; }

  // The opens since the last call.
  std::size_t opens() {
    std::size_t count = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++count;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return count;
  }

 private:
  int m_fd;
  int m_watch = -1;
};

struct Opens {
  std::size_t blocking = 0;
  std::size_t nonBlocking = 0;
  bool operator==(const Opens&) const = default;
};

// The opens of `path` among `calls`, up to the first report sent (all of them when none was).
Opens opensBeforeFirstReport(const std::vector<sim::PlatformCall>& calls, const std::string& path) {
  Opens opens;
  for (const sim::PlatformCall& call : calls) {
    if (call.kind == sim::CallKind::Send) break;
    if (call.kind != sim::CallKind::Open || call.path != path) continue;
    ++(call.mode == OpenMode::Blocking ? opens.blocking : opens.nonBlocking);
  }
  return opens;
}

// The listing opens the board's interface once each way, and the update goes on with those very
// devices: no second discovery of the board before the job touches it.
TEST_F(CliTest, TheBoardIsOpenedOnceForTheRun) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"load"}}, {{"upgrade"}}, {{"load", "--board", "SIM-0002"}},
                        {{"upgrade", "--board", "SIM-0002"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " --board" : ""));
    unplugAll();
    if (c.args.size() > 1) addBoard(u"SIM-0001");
    sim::SimulatedBoard& board = addBoard(u"SIM-0002");
    const std::string path = board.path();  // before the restart gives it another
    const auto callsBefore = static_cast<std::ptrdiff_t>(platform.calls().size());

    const CliRun r = run(c.args);

    ASSERT_EQ(r.code, Ok) << r.err;
    const std::vector<sim::PlatformCall> calls(platform.calls().begin() + callsBefore,
                                               platform.calls().end());
    EXPECT_EQ(opensBeforeFirstReport(calls, path), (Opens{1, 1}));
    EXPECT_EQ(board.receivedImage(), imageBytes());
    EXPECT_EQ(platform.openHandleCount(), 0u);
  }
}

// The image is opened once, read whole and checked, and those bytes are sent: the "Image:" line
// comes from the job's own check.
TEST_F(CliTest, TheImageIsOpenedOnceForTheRun) {
  for (const char* command : {"load", "upgrade"}) {
    SCOPED_TRACE(command);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    OpenCounter counter(images.folder() / PrimaryImageName);
    ASSERT_TRUE(counter.watching());

    const CliRun r = run({command});

    EXPECT_EQ(counter.opens(), 1u);
    ASSERT_EQ(r.code, Ok) << r.err;
    const std::vector<std::uint8_t> bytes = imageBytes();
    EXPECT_TRUE(contains(r.err, "Image: " + (images.folder() / PrimaryImageName).string() + " (" +
                                    std::to_string(ImageRecords) + " records, SHA-256 " +
                                    sha256Hex(bytes.data(), bytes.size()) + ")"))
        << r.err;
    EXPECT_EQ(board.receivedImage(), imageBytes());
  }
}

// The stop flag is looked at before every step and in slices of every wait; the job is stopped and
// stepped to its end, which comes before its next report or discovery.
TEST_F(CliTest, AStopEndsTheJobAtItsNextStepWithTheBoardsCondition) {
  struct Case {
    const char* name;
    const char* command;
    std::function<bool(const sim::SimulatedBoard&)> stopWhen;
    std::size_t reports;
    int code;
    const char* says;
    const char* next;
  };
  const Case cases[] = {
      {"during the wait", "upgrade",
       [](const auto& b) { return !b.reports().empty() && !b.present(); }, 1, Interrupted,
       "stopped while waiting for the board to come back from its restart",
       "The board was told to restart into its loader"},
      {"between two reports", "upgrade",
       [](const auto& b) { return b.imageReportsSinceAppearance() == 7; }, 1 + 7, Interrupted,
       "The update was stopped after 7 of 50 records.", "The board is partly written"},
      {"after the last report", "upgrade",
       [](const auto& b) { return b.imageReportsSinceAppearance() == ImageRecords; },
       1 + ImageRecords, Ok, "Done: the board took all 50 records", ""},
      {"between two reports of a load", "load",
       [](const auto& b) { return b.reports().size() == 3; }, 3, Interrupted,
       "The update was stopped after 3 of 50 records.", "hidfw-cli load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    std::optional<Clock::Duration> stopAt;
    std::size_t callsAtStop = 0;
    interruptRequested = [&] {
      if (!stopAt && c.stopWhen(board)) {
        stopAt = clock.now();
        callsAtStop = platform.calls().size();
      }
      return stopAt.has_value();
    };

    const CliRun r = run({c.command});

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(board.reports().size(), c.reports);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, c.next)) << r.err;
    ASSERT_TRUE(stopAt);
    // Nothing was listed, opened or sent after the stop; the wait ended within one slice.
    for (std::size_t i = callsAtStop; i < platform.calls().size(); ++i)
      EXPECT_EQ(platform.calls()[i].kind, sim::CallKind::Close) << i;
    EXPECT_LE(clock.now() - *stopAt, std::chrono::milliseconds(50));
    EXPECT_EQ(platform.openHandleCount(), 0u);
    EXPECT_EQ(platform.staleHandleUses(), 0u);
  }
}

// A board that refuses the restart command and is found again at once gets the image in its
// normal mode; the Done line says it never restarted, and the run still succeeds.
TEST_F(CliTest, DoneSaysWhenTheBoardWasFoundAgainWithoutRestarting) {
  struct Case {
    const char* name;
    bool refuseLoaderCommand;  // the board refuses it and stays
    bool failsButRestarts;     // the request fails as seen by the host, but the board obeys
    int appearances;
    bool says;
  };
  const Case cases[] = {
      {"refused, never restarted", true, false, 1, true},
      {"failed, but restarted", false, true, 2, false},
      {"taken", false, false, 2, false},
  };
  const std::string note =
      "did not take the command to restart into its loader (send feature report";
  const std::string found = "was found again at once on the same interface, without restarting.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    if (c.refuseLoaderCommand) board.failReport = 1;
    board.config().loaderRequestReportsFailure = c.failsButRestarts;

    const CliRun r = run({"upgrade"});

    ASSERT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.appearances(), c.appearances);
    EXPECT_EQ(board.receivedImage(), imageBytes());
    const auto done = r.err.find("Done: the board took all 50 records of ");
    ASSERT_NE(done, std::string::npos) << r.err;
    const std::string doneLine = r.err.substr(done, r.err.find('\n', done) - done);
    EXPECT_EQ(contains(doneLine, note), c.says) << doneLine;
    EXPECT_EQ(contains(doneLine, found), c.says) << doneLine;
  }
}

// The default images are looked for in the backend's folders in order; a missing image names
// every folder searched, before anything is sent.
TEST_F(CliTest, DefaultImagesAreLookedForInEveryFolderAndAMissingOneNamesThemAll) {
  const auto first = images.folder() / "first";
  const auto second = images.folder() / "second";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  struct Case {
    std::vector<std::filesystem::path> folders;
    int code;
  };
  const Case cases[] = {
      {{first, second}, BadImage},
      {{first, images.folder(), second}, Ok},
  };
  for (const char* command : {"load", "upgrade"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(c.folders.size()) + " folders");
      unplugAll();
      sim::SimulatedBoard& board = addBoard();
      imageFolders = c.folders;

      const CliRun r = run({command});

      ASSERT_EQ(r.code, c.code) << r.err;
      if (c.code == Ok) {
        EXPECT_EQ(board.receivedImage(), imageBytes());
        EXPECT_TRUE(contains(r.err, "of " + (images.folder() / PrimaryImageName).string()))
            << r.err;
        continue;
      }
      const std::string both = first.string() + " and " + second.string();
      EXPECT_TRUE(contains(r.err, std::string("The firmware image ") + PrimaryImageName +
                                      " is in none of the folders searched: " + both + "."))
          << r.err;
      EXPECT_TRUE(contains(r.err, "from the first of " + both + " that holds it")) << r.err;
      EXPECT_TRUE(board.reports().empty());
      EXPECT_EQ(platform.openHandleCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
