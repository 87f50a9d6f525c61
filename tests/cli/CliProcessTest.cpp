// The built hidfw-cli as a user runs it: a real process, real signals, real standard streams, the
// simulated board, and a temporary folder of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ProcessRun.h"
#include "TerminalScreen.h"
#include "hidfw/BuildConfig.h"
#include "sim/SampleImages.h"
#include "update/FirmwareImage.h"

namespace {

namespace fs = std::filesystem;
using namespace hidfw::cli::testing::process;
using hidfw::cli::testing::contains;

TEST(CliProcess, SimulatedUpgradeRunsToTheEnd) {
  const TemporaryFolder tmp;
  const Process p = runCli({.args = {"--simulate", "upgrade"}, .tmpdir = &tmp});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  EXPECT_TRUE(contains(p.err, "100%  2000/2000 records")) << p.err;
  EXPECT_TRUE(contains(p.err, "holds exactly VELTRO.bin")) << p.err;
  EXPECT_EQ(p.out, "");
  EXPECT_TRUE(tmp.simulationFoldersOf(p.pid).empty());
}

TEST(CliProcess, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    const Process p = runCli({.args = {flag}});
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(
        contains(p.out, flag == std::string("--help") ? "Exit codes:" : hidfw::config::Version))
        << p.out;
    // Piped, the help is wrapped to 80 columns.
    std::istringstream lines(p.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// SIGINT, SIGTERM and SIGHUP stop the transfer between two reports: the board got exactly the
// records the message counts, and the simulation's folder is gone.
TEST(CliProcess, StopSignalMidTransferStopsBetweenReportsAndSaysHowToFinish) {
  for (const int stop : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(stop));
    const TemporaryFolder tmp;
    bool signalled = false;
    std::size_t foldersWhileRunning = 0;
    const Process p = runCli({.args = {"--simulate", "load"},
                              .tmpdir = &tmp,
                              .onErrLine = [&](pid_t pid, const std::string& line) {
                                if (signalled || !contains(line, "10%")) return;
                                signalled = true;
                                foldersWhileRunning = tmp.simulationFoldersOf(pid).size();
                                kill(pid, stop);
                              }});
    ASSERT_TRUE(signalled) << p.err;
    EXPECT_EQ(p.exitCode, 130) << p.err;
    std::smatch stopped, received;
    ASSERT_TRUE(std::regex_search(p.err, stopped,
                                  std::regex("The update was stopped after ([0-9]+) of 2000")))
        << p.err;
    ASSERT_TRUE(std::regex_search(p.err, received, std::regex("([0-9]+) records? received")))
        << p.err;
    EXPECT_EQ(stopped[1], received[1]);
    EXPECT_TRUE(contains(p.err, "partly written")) << p.err;
    EXPECT_TRUE(contains(p.err, "To finish the job, run: hidfw-cli --simulate load")) << p.err;
    EXPECT_FALSE(contains(p.err, "100%")) << p.err;
    EXPECT_EQ(foldersWhileRunning, 1u);
    EXPECT_TRUE(tmp.simulationFoldersOf(p.pid).empty());
  }
}

// A second stop signal ends the program at once, and still takes the simulation's folder along.
// Both arrive while the process is held, so that the second one finds the first handled.
TEST(CliProcess, SecondStopSignalQuitsAtOnceAndLeavesNoFolder) {
  for (const auto& [first, second] : {std::pair{SIGINT, SIGTERM}, std::pair{SIGHUP, SIGINT}}) {
    SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
    const TemporaryFolder tmp;
    bool signalled = false;
    const Process p = runCli({.args = {"--simulate", "load"},
                              .tmpdir = &tmp,
                              .onErrLine = [&, first = first, second = second](
                                               pid_t pid, const std::string& line) {
                                if (signalled || !contains(line, "10%")) return;
                                signalled = true;
                                kill(pid, SIGSTOP);
                                kill(pid, first);
                                kill(pid, second);
                                kill(pid, SIGCONT);
                              }});
    ASSERT_TRUE(signalled) << p.err;
    EXPECT_EQ(p.exitCode, 130) << p.err;
    EXPECT_TRUE(contains(p.err, "quit at once on a second signal")) << p.err;
    EXPECT_TRUE(tmp.simulationFoldersOf(p.pid).empty());
  }
}

// The SHA-256 of a simulation image, by another implementation than the program's.
std::string sampleImageSha256(const std::string& name) {
  const auto bytes =
      hidfw::sim::sampleImageBytes(2000, name == hidfw::PrimaryImageName ? 1 : 2);
  return hidfw::cli::testing::sha256Hex(bytes.data(), bytes.size());
}

// Eight simulated boards upgraded at once: eight "done" events and a summary on standard output,
// eight history lines whose SHA-256 is that of the image each board got.
TEST(CliProcess, EightSimulatedBoardsUpgradedAtOnceWithEventsAndHistory) {
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const Process p = runCli({.args = {"--simulate=8", "upgrade", "--all", "--json", "--log",
                                     history.string()},
                            .tmpdir = &tmp});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  std::size_t done = 0, summaries = 0;
  for (const nlohmann::json& e : hidfw::cli::testing::jsonLines(p.out)) {
    done += e.at("event") == "done";
    summaries += e.at("event") == "summary";
  }
  EXPECT_EQ(done, 8u);
  EXPECT_EQ(summaries, 1u);
  const std::vector<nlohmann::json> lines = hidfw::cli::testing::jsonLines(fileText(history));
  ASSERT_EQ(lines.size(), 8u);
  std::set<std::string> ports;
  for (const nlohmann::json& line : lines) {
    ports.insert(line.at("port").get<std::string>());
    const std::string image = fs::path(line.at("image").get<std::string>()).filename().string();
    EXPECT_EQ(line.at("imageSha256"), sampleImageSha256(image));
    EXPECT_EQ(line.at("result"), "done");
    EXPECT_EQ(line.at("records"), 2000);
  }
  EXPECT_EQ(ports.size(), 8u);
  EXPECT_TRUE(contains(p.err, "Summary: 8 of 8 boards done")) << p.err;
  EXPECT_TRUE(contains(p.err, "sim-3 (SIM-0003): in its loader, 2000 records received, holds "
                              "exactly DEDUZI-D50.bin"))
      << p.err;
}

// Whether this build reserves its sanitizers' shadow memory, which no limit on the address space
// leaves room for.
constexpr bool AddressSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// 64 boards under a limit on the address space (ulimit -v) that leaves room for the stacks of only
// some of their jobs' threads: no abort; every board has its history line; a board whose thread
// could not be had was sent nothing (the simulation says it is in its normal mode and received
// nothing), and the others are done. Each thread's stack is 256 MiB (glibc takes the default from
// RLIMIT_STACK) and the limit 16.5 times that, so that about 15 threads fit and what is left over
// holds the program's own memory (about 40 MiB); with one malloc arena, no thread reserves
// address space for a heap of its own, in an order that would depend on timing.
TEST(CliProcess, BoardsWhoseThreadsTheAddressSpaceCannotHoldFailAloneAndAreSentNothing) {
  constexpr rlim_t Stack = rlim_t{256} << 20, AddressSpace = 16 * Stack + Stack / 2;
  if (AddressSanitized) GTEST_SKIP() << "the sanitizers' shadow memory needs the address space";
  rlimit stack{}, space{};
  getrlimit(RLIMIT_STACK, &stack);
  getrlimit(RLIMIT_AS, &space);
  if (stack.rlim_max < Stack || space.rlim_max < AddressSpace)
    GTEST_SKIP() << "the hard limits do not allow a 256 MiB stack and a 4.1 GiB address space";
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const Process p = runCli({.args = {"--simulate=64", "upgrade", "--all", "--json", "--log",
                                     history.string()},
                            .tmpdir = &tmp,
                            .environment = {"MALLOC_ARENA_MAX=1"},
                            .limits = {{RLIMIT_STACK, Stack}, {RLIMIT_AS, AddressSpace}}});
  ASSERT_EQ(p.signal, 0) << p.err;
  EXPECT_EQ(p.exitCode, 1) << p.err;
  std::set<std::string> loaderSent;
  for (const nlohmann::json& e : hidfw::cli::testing::jsonLines(p.out))
    if (e.at("event") == "loader-command-sent") loaderSent.insert(e.at("port").get<std::string>());
  const std::vector<nlohmann::json> lines = hidfw::cli::testing::jsonLines(fileText(history));
  ASSERT_EQ(lines.size(), 64u);
  std::set<std::string> ports;
  std::size_t done = 0, cannotStart = 0;
  for (const nlohmann::json& line : lines) {
    const std::string port = line.at("port").get<std::string>();
    SCOPED_TRACE(port);
    ports.insert(port);
    if (line.at("result") == "cannot-start") {
      ++cannotStart;
      EXPECT_EQ(loaderSent.count(port), 0u);
      const std::string serial = line.at("serial").get<std::string>();
      EXPECT_TRUE(contains(p.err, "simulated board " + port + " (" + serial +
                                      "): in its normal mode, 0 records received"))
          << p.err;
    } else {
      ++done;
      EXPECT_EQ(line.at("result"), "done");
      EXPECT_EQ(line.at("records"), 2000);
    }
  }
  EXPECT_EQ(ports.size(), 64u);
  EXPECT_GT(done, 0u);
  EXPECT_GT(cannotStart, 0u);
  EXPECT_TRUE(contains(p.err, "Summary: " + std::to_string(done) + " of 64 boards done")) << p.err;
}

// A run killed outright (SIGKILL) in the middle of its boards' transfers leaves the history with
// every line it had whole: each entry is one write to the end of the file.
// Thirty boards on a terminal of 40 columns and 20 rows, as its user sees it: the block neither
// wraps nor leaves copies of itself in the scrollback. A terminal that $TERM calls dumb gets
// plain lines without a single escape sequence or carriage return.
TEST(CliProcess, ManyBoardsFitASmallTerminal) {
  const TemporaryFolder tmp;
  for (const std::string term : {"xterm-256color", "dumb"}) {
    SCOPED_TRACE(term);
    const Process p = runCli({.args = {"--simulate=30", "load", "--all"},
                              .tmpdir = &tmp,
                              .errTerminal = hidfw::cli::TerminalSize{40, 20},
                              .environment = {"TERM=" + term}});
    EXPECT_EQ(p.exitCode, 0) << p.err;
    const std::size_t summary = p.err.find("Summary: 30 of 30 boards done.");
    ASSERT_NE(summary, std::string::npos) << p.err;
    if (term == "dumb") {
      EXPECT_FALSE(contains(p.err, "\x1b")) << p.err;
      // The terminal's own line discipline sends each line break as CR LF.
      EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\r'),
                std::count(p.err.begin(), p.err.end(), '\n'));
      EXPECT_TRUE(contains(p.err, "sim-30: Done: the board took all 2000 records")) << p.err;
      continue;
    }
    hidfw::cli::testing::TerminalScreen screen(40, 20);
    screen.write(std::string_view(p.err).substr(0, summary));
    EXPECT_EQ(screen.wraps(), 0u);
    EXPECT_TRUE(screen.scrollback().empty());
    const std::vector<std::string> lines = screen.everything();
    EXPECT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines.back(), "+12 more: 12 done");
  }
}

TEST(CliProcess, HistoryLinesStayWholeWhenTheProgramIsKilled) {
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const Process first = runCli(
      {.args = {"--simulate", "load", "--log", history.string()}, .tmpdir = &tmp});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  bool killed = false;
  const Process p = runCli({.args = {"--simulate=4", "load", "--all", "--log", history.string()},
                            .tmpdir = &tmp,
                            .onErrLine = [&](pid_t pid, const std::string& line) {
                              if (killed || !contains(line, "50%")) return;
                              killed = true;
                              kill(pid, SIGKILL);
                            }});
  ASSERT_TRUE(killed) << p.err;
  EXPECT_EQ(p.signal, SIGKILL);
  const std::string text = fileText(history);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<nlohmann::json> lines = hidfw::cli::testing::jsonLines(text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("result"), "done");
  EXPECT_EQ(lines[0].at("command"), "load");
}

// `--simulate=8 upgrade --watch --json --log h.jsonl | (sleep 100)`: the history gets every
// board's line while nobody reads the events, and a SIGTERM (as systemctl stop sends) ends the
// run well within the unit's TimeoutStopSec, the events lost said once and the run failed for it.
TEST(CliProcess, StopEndsAWatchWhoseEventsNobodyReadsWithEveryHistoryLine) {
  constexpr std::size_t Boards = 8;
  const TemporaryFolder tmp;
  const fs::path history = tmp.path() / "h.jsonl";
  const auto historyLines = [&] { return linesIn(history); };
  std::size_t done = 0;
  bool stopped = false;
  const Process p = runCli(
      {.args = {"--simulate=" + std::to_string(Boards), "upgrade", "--watch", "--json", "--log",
                history.string()},
       .tmpdir = &tmp,
       .out = Output::Unread,
       .onErrLine =
           [&](pid_t pid, const std::string& line) {
             if (!contains(line, "Done: the board took") || ++done != Boards) return;
             for (int waited = 0; historyLines() < Boards && waited < 30000; waited += 10)
               usleep(10000);
             stopped = historyLines() == Boards;
             kill(pid, SIGTERM);
           },
       .hangSeconds = 25});
  EXPECT_FALSE(p.hung) << p.err;
  EXPECT_TRUE(stopped) << historyLines() << " history lines\n" << p.err;
  EXPECT_EQ(p.exitCode, 1) << p.err;
  EXPECT_EQ(historyLines(), Boards);
  const std::string lost = "The events could not be written to standard output.";
  EXPECT_TRUE(contains(p.err, lost)) << p.err;
  EXPECT_EQ(p.err.find(lost), p.err.rfind(lost)) << p.err;
}

// `hidfw-cli --simulate upgrade 2>&1 | head -5`: the reader goes away, the upgrade does not.
TEST(CliProcess, ClosedPipeDoesNotStopTheTransfer) {
  const TemporaryFolder tmp;
  const Process p = runCli({.args = {"--simulate", "upgrade"},
                            .tmpdir = &tmp,
                            .out = Output::SameAsError,
                            .closeAfterLines = 5});
  EXPECT_EQ(p.signal, 0) << strsignal(p.signal);
  EXPECT_EQ(p.exitCode, 0);  // Done: the board took the whole image
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 5) << p.err;
  EXPECT_TRUE(tmp.simulationFoldersOf(p.pid).empty());
}

TEST(CliProcess, OutputThatCannotBeWrittenIsAnError) {
  struct Case {
    std::vector<std::string> args;
    Output out;
    const char* what;
  };
  const Case cases[] = {
      {{"--simulate", "list", "--json"}, Output::DevFull, "listing"},
      {{"--simulate", "list", "--json"}, Output::Closed, "listing"},
      {{"--simulate", "list"}, Output::Closed, "listing"},
      {{"--help"}, Output::DevFull, "help"},
      {{"--help"}, Output::Closed, "help"},
      {{"--version"}, Output::DevFull, "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.out == Output::Closed ? " >&-" : " >/dev/full"));
    const Process p = runCli({.args = c.args, .out = c.out});
    EXPECT_EQ(p.exitCode, 1) << p.err;
    EXPECT_TRUE(contains(p.err, std::string("hidfw-cli: The ") + c.what +
                                    " could not be written to standard output."))
        << p.err;
  }
}

// The closing line judges the board against the image it was sent, not the default one.
TEST(CliProcess, SimulationSummaryJudgesTheImageGivenWithImage) {
  const TemporaryFolder tmp;
  const fs::path image = tmp.path() / "other.bin";
  std::ofstream(image, std::ios::binary) << std::string(10 * 40, '\x5A');
  const Process p =
      runCli({.args = {"--simulate", "load", "--image", image.string()}, .tmpdir = &tmp});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  EXPECT_TRUE(contains(p.err, "10 records received, holds exactly other.bin")) << p.err;
  EXPECT_FALSE(contains(p.err, "does not hold")) << p.err;
}

// What --log is given never holds the run up: a FIFO is refused without waiting for a reader; an
// image that is not a regular file is never read for its digest (the history's digest is of what
// was sent); a device that takes writes is taken, and not flushed as a disk is.
TEST(CliProcess, HistoryFileOrImageThatCannotBeWaitedOnAreHandledAtOnce) {
  const TemporaryFolder tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string history = (tmp.path() / "h.jsonl").string();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* said;
    bool lineWithoutDigest;  // a history line whose image has no size and no digest
  };
  const Case cases[] = {
      {{"load", "--log", fifo.string()}, 1,
       "cannot be opened: it is neither a regular file nor a device.", false},
      {{"load", "--image", fifo.string(), "--log", history}, 6, "is not a regular file", true},
      {{"load", "--image", "/dev/zero", "--log", history}, 6, "is not a regular file", true},
      {{"load", "--log", "/dev/null"}, 0, "Done: the board took all", false},
      {{"--simulate=2", "load", "--all", "--log", "/dev/null"}, 0, "2 of 2 boards done", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args.back());
    fs::remove(history);
    std::vector<std::string> args = c.args;
    if (args[0] != "--simulate=2") args.insert(args.begin(), "--simulate");
    const Process p = runCli({.args = args, .tmpdir = &tmp, .hangSeconds = 30});
    ASSERT_FALSE(p.hung) << p.err;
    EXPECT_EQ(p.exitCode, c.code) << p.err;
    EXPECT_TRUE(contains(p.err, c.said)) << p.err;
    EXPECT_FALSE(contains(p.err, "history line could not be written")) << p.err;
    if (!c.lineWithoutDigest) continue;
    const std::vector<nlohmann::json> lines =
        hidfw::cli::testing::jsonLines(fileText(history));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].at("imageSize").is_null());
    EXPECT_TRUE(lines[0].at("imageSha256").is_null());
  }
}

// A full file system (a tmpfs of two pages, one taken): a line that the disk took only part of is
// taken back, and said; the history is what it held before and whole lines after it.
TEST(CliProcess, HistoryLineCutByAFullDiskIsTakenBack) {
  const TemporaryFolder tmp;
  const fs::path small = tmp.path() / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "no small tmpfs to fill: mount: " << strerror(errno);
  struct Unmount {
    const fs::path& at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{small};
  std::ofstream(small / "filler", std::ios::binary) << std::string(4096, '\0');
  const fs::path history = small / "h.jsonl";
  // Room left in the history's page for about one line of a board and a half.
  const std::string before = nlohmann::json{{"earlier", std::string(3280, 'x')}}.dump() + "\n";
  std::ofstream(history, std::ios::binary) << before;

  const Process p = runCli({.args = {"--simulate=4", "load", "--all", "--log", history.string()},
                            .tmpdir = &tmp,
                            .hangSeconds = 30});

  ASSERT_FALSE(p.hung) << p.err;
  EXPECT_NE(p.exitCode, 0) << p.err;
  EXPECT_TRUE(contains(p.err, "The history line could not be written to " + history.string() +
                                  ": it took only "))
      << p.err;
  const std::string text = fileText(history);
  ASSERT_TRUE(text.starts_with(before));
  EXPECT_EQ(text.back(), '\n');
  const std::vector<nlohmann::json> lines = hidfw::cli::testing::jsonLines(text);
  EXPECT_GE(lines.size(), 2u);
  EXPECT_LT(lines.size(), 5u);
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].at("result"), "done");
}

// A trace that cannot take its first line refuses the run before any board is touched, as --log
// does; a FIFO is refused without waiting for a reader.
TEST(CliProcess, TraceThatCannotBeWrittenRefusesTheRun) {
  const TemporaryFolder tmp;
  const fs::path fifo = tmp.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* error;
  } cases[] = {
      {"/dev/full", "No space left on device"},
      {fifo.string(), "it is neither a regular file nor a device"},
      {tmp.path().string(), "it is neither a regular file nor a device"},
      {(tmp.path() / "missing" / "t.jsonl").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"upgrade", "list"}) {
      SCOPED_TRACE(c.path + " " + command);
      const Process p = runCli(
          {.args = {"--simulate", "--record", c.path, command}, .tmpdir = &tmp, .hangSeconds = 30});
      ASSERT_FALSE(p.hung) << p.err;
      EXPECT_EQ(p.exitCode, 1) << p.err;
      EXPECT_EQ(p.err, "hidfw-cli: The session cannot be recorded to " + c.path + ": " + c.error +
                           ".\n");
    }
  }
}

// A trace that the file system stops taking mid-run (a size limit): said once, with the line and
// the system's error; the board's job goes on to its end; the run that would exit 0 exits 1; the
// trace is the whole lines before the lost one.
TEST(CliProcess, TraceLineLostMidRunIsSaidOnceAndTheRunExits1) {
  const TemporaryFolder tmp;
  const fs::path trace = tmp.path() / "t.jsonl";
  const rlim_t limit = 200 * 1024;  // the simulation's images fit; the trace does not
  const Process p = runCli({.args = {"--simulate", "--record", trace.string(), "upgrade"},
                            .tmpdir = &tmp,
                            .hangSeconds = 30,
                            .fileSizeLimit = limit});
  ASSERT_FALSE(p.hung) << p.err;
  EXPECT_EQ(p.signal, 0) << strsignal(p.signal);
  EXPECT_EQ(p.exitCode, 1) << p.err;
  const std::regex said("hidfw-cli: The session trace " + trace.string() +
                        " could not take line ([0-9]+) \\(a \"send\" call\\): File too large\\.");
  std::smatch lost;
  ASSERT_TRUE(std::regex_search(p.err, lost, said)) << p.err;
  EXPECT_EQ(p.err.find("could not take line"), p.err.rfind("could not take line")) << p.err;
  EXPECT_TRUE(contains(p.err, "Done: the board took all 2000 records")) << p.err;
  EXPECT_TRUE(contains(p.err, "2000 records received, holds exactly VELTRO.bin")) << p.err;

  const std::string text = fileText(trace);
  ASSERT_FALSE(text.empty());
  EXPECT_LE(text.size(), limit);
  EXPECT_EQ(text.back(), '\n');
  const std::vector<nlohmann::json> lines = hidfw::cli::testing::jsonLines(text);
  EXPECT_EQ(lines.size() + 1, std::stoul(lost[1].str()));
  EXPECT_EQ(lines.front().at("program"), "hidfw-cli");
}

// A FIFO named as the image is refused at once, by the update and by the simulation's closing
// line alike: nothing opens it for reading and waits for a writer.
TEST(CliProcess, FifoAsTheImageIsRefusedWithoutWaiting) {
  const TemporaryFolder tmp;
  const fs::path fifo = tmp.path() / "image.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Process p = runCli({.args = {"--simulate", "load", "--image", fifo.string()}, .tmpdir = &tmp});
  EXPECT_EQ(p.exitCode, 6) << p.err;
  EXPECT_TRUE(contains(p.err, "is not a regular file")) << p.err;
  EXPECT_TRUE(contains(p.err, "0 records received")) << p.err;
}

}  // namespace

// A plain one-board scenario: the board is upgraded, and the file of what the boards received
// says so (read by the JSON library), the port and serial number being the scenario's.
TEST(CliProcess, ScenarioRunWritesWhatTheBoardReceived) {
  const TemporaryFolder tmp;
  const fs::path scenario = tmp.path() / "one.json";
  std::ofstream(scenario) << R"({"schema": 1, "imageRecords": 120, "received": "received.json",
      "boards": [{"name": "A", "serial": "0042", "port": "3-1", "restartMs": 200}]})";
  const Process p =
      runCli({.args = {"--simulate-scenario", scenario.string(), "upgrade"}, .tmpdir = &tmp});
  ASSERT_EQ(p.exitCode, 0) << p.err;
  EXPECT_TRUE(contains(p.err, " on 3-1, ")) << p.err;

  std::ifstream in(tmp.path() / "received.json");
  const nlohmann::json received = nlohmann::json::parse(in);
  ASSERT_EQ(received.at("boards").size(), 1u) << received.dump();
  const nlohmann::json& board = received.at("boards").at(0);
  EXPECT_EQ(board.at("serial"), "0042");
  EXPECT_EQ(board.at("port"), "3-1");
  EXPECT_EQ(board.at("loaderCommands"), 1);
  EXPECT_EQ(board.at("records"), 120);
  EXPECT_EQ(board.at("holdsImage"), true);
  const auto image = hidfw::sim::sampleImageBytes(120, 1);
  EXPECT_EQ(board.at("sha256"), hidfw::cli::testing::sha256Hex(image.data(), image.size()));
  EXPECT_TRUE(tmp.simulationFoldersOf(p.pid).empty());
}
