// The built hidfw as a user starts it, a real process in an environment of the test's making:
// without a display, with the offscreen platform, with a stray argument, ended by a signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ExitStatus.h"

namespace hidfw::testing {
namespace {

// The defaults are also what run() gives back when the pipe or the process could not be made. No
// real exit can look like that, since an exit status read from waitpid() lies between 0 and 255.
struct Ended {
  int exitCode = -1;  // -1 unless it exited normally
  int signal = 0;     // the signal that ended it, if one did
  std::string output; // standard output and error together
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether process `pid` has its own handler for `signal` (or has already ended).
bool catchesOrEnded(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // A process that has ended stays listed as a zombie, "Z (zombie)", until run() collects it. It
    // will never install a handler, so without this line the caller would poll forever.
    if (line.starts_with("State:") && contains(line, "Z")) return true;
    if (!line.starts_with("SigCgt:")) continue;
    // SigCgt is a hexadecimal mask in which signal n has bit n - 1. SIGTERM is 15, so its bit is
    // 14 and a mask of 4000 means that it is caught. The 7 skips the "SigCgt:" label, and stoull
    // skips the white space after it.
    const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
    return (caught >> (signal - 1)) & 1U;
  }
  return true;  // gone
}

// Each test gets a runtime folder of its own, removed when the test ends. run() starts the program
// with its output on a pipe, sends the signal if there is one, reads until the pipe closes and
// then collects the exit status. It blocks until the program ends, so a window that stays open
// needs a signal.
class WindowProcess : public ::testing::Test {
 public:
  WindowProcess() {
    // mkdtemp() writes the final name over the X's, so it needs a string that it may change. It
    // makes the folder accessible to its owner alone, as XDG_RUNTIME_DIR has to be.
    std::string pattern = (std::filesystem::temp_directory_path() / "hidfw-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    m_runtime = pattern;
  }
  ~WindowProcess() override {
    // With an error code, remove_all() reports a file system failure without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(m_runtime, ignored);
  }

  // Runs hidfw with `args` in an environment of only `variables` (and what any program needs),
  // with no display server, so that nothing of the test's own session leaks in. With `signal`,
  // sends it once the program has its handler for it.
  Ended run(std::vector<std::string> args, std::vector<std::string> variables, int signal = 0) {
    // The path stands first because it serves both as the program to start and as its argv[0].
    args.insert(args.begin(), HIDFW_WINDOW_PATH);
    variables.push_back("XDG_RUNTIME_DIR=" + m_runtime.string());
    // Only these are copied from the test's environment, and only if set. DISPLAY, WAYLAND_DISPLAY
    // and QT_QPA_PLATFORM are not among them, so a case has them only by listing them itself.
    for (const char* kept :
         {"PATH", "HOME", "TMPDIR", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(kept))
        variables.push_back(std::string(kept) + "=" + value);
    // The arrays point into the strings of args and variables, so they are filled once both
    // vectors have stopped growing; a later push_back could move the strings. Both arrays must end
    // with a null pointer.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& v : variables) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int out[2];
    if (::pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added: both streams are joined to
    // the pipe first, and only then are the original descriptors closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // Once the child is started, the parent gives up its own write end as well. While it held that
    // open, the read loop below would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    Ended ended;
    if (spawned == 0) {
      // A signal that arrived before the handler was in place would kill the program by default
      // and show up in Ended::signal. The state is polled every 2 ms. If the program has already
      // ended, kill() does no harm, as the pid stays reserved until waitpid().
      if (signal != 0) {
        while (!catchesOrEnded(pid, signal)) ::usleep(2000);
        ::kill(pid, signal);
      }
      char buffer[4096];
      // The output is drained before waitpid(), because a child that fills the pipe blocks until
      // someone reads, and waiting for it first could hang both sides.
      for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        ended.output.append(buffer, static_cast<std::size_t>(n));
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A process either exits or is ended by a signal, so at most one of the two fields leaves
      // its default.
      if (WIFEXITED(status)) ended.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    }
    ::close(out[0]);
    return ended;
  }

 private:
  std::filesystem::path m_runtime;
};

// One start without a usable display; lacking is the part of the message that says which variable
// was missed.
struct NoDisplayCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> variables;
  const char* lacking;
};

class NoDisplayTest : public WindowProcess, public ::testing::WithParamInterface<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysADisplayIsNeededAndHowToDoWithoutOne) {
  const Ended e = run(GetParam().args, GetParam().variables);
  EXPECT_EQ(e.signal, 0) << e.output;
  EXPECT_EQ(e.exitCode, WindowExit::CannotStart) << e.output;
  EXPECT_TRUE(contains(e.output, "needs a display")) << e.output;
  EXPECT_TRUE(contains(e.output, GetParam().lacking)) << e.output;
  EXPECT_TRUE(contains(e.output, "hidfw-cli")) << e.output;
  EXPECT_TRUE(contains(e.output, "-platform offscreen")) << e.output;
  // Qt's own message for a platform plugin that fails to load suggests reinstalling the
  // application. Its absence shows that the program spoke up before Qt gave up.
  EXPECT_FALSE(contains(e.output, "Reinstalling")) << e.output;
  EXPECT_FALSE(contains(e.output, "simulated board")) << e.output;  // nothing was started
}

// The platform decides which variable is missed, and -platform wins over QT_QPA_PLATFORM: xcb on
// the command line needs DISPLAY although the environment says offscreen. Wayland is not satisfied
// by DISPLAY=:99, and an empty DISPLAY counts as none.
INSTANTIATE_TEST_SUITE_P(
    Platforms, NoDisplayTest,
    ::testing::Values(
        NoDisplayCase{"NothingAskedFor", {"--simulate"}, {}, "neither DISPLAY nor WAYLAND_DISPLAY"},
        NoDisplayCase{"X11InTheEnvironment", {"--simulate"}, {"QT_QPA_PLATFORM=xcb"}, "DISPLAY"},
        NoDisplayCase{"X11OnTheCommandLine",
                      {"--simulate", "-platform", "xcb"},
                      {"QT_QPA_PLATFORM=offscreen"},
                      "DISPLAY is not set"},
        NoDisplayCase{"WaylandWithOnlyAnX11Display",
                      {"--simulate"},
                      {"QT_QPA_PLATFORM=wayland", "DISPLAY=:99"},
                      "WAYLAND_DISPLAY is not set"},
        NoDisplayCase{"EmptyDisplay", {"--simulate"}, {"DISPLAY="}, "neither DISPLAY"},
        // Qt's own options are Qt's, not usage errors, even when no window system can be had.
        NoDisplayCase{"WithTheToolkitsOptions",
                      {"-style", "fusion", "--simulate", "-reverse", "-name", "bench",
                       "-qwindowtitle", "t", "--stylesheet=x.qss"},
                      {},
                      "neither DISPLAY nor WAYLAND_DISPLAY"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& p) { return p.param.name; });

// One run that has to be ended from outside. The signal must not be 0, since run() would then send
// nothing and wait for a window that nobody closes.
struct OffscreenCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> variables;
  int signal;
};

class OffscreenTest : public WindowProcess, public ::testing::WithParamInterface<OffscreenCase> {};

// Nothing clicks in this window: the signal closes it as the close box would, with the board
// untouched.
TEST_P(OffscreenTest, RunsUntilASignalClosesItAndEndsWithZero) {
  const Ended e = run(GetParam().args, GetParam().variables, GetParam().signal);
  // No fatal signal together with a normal exit means that the program handled the signal itself
  // and left in its usual way.
  EXPECT_EQ(e.signal, 0) << e.output;
  EXPECT_EQ(e.exitCode, WindowExit::Ok) << e.output;
  EXPECT_TRUE(contains(e.output, "simulated board: in its normal mode, 0 records received"))
      << e.output;
  EXPECT_FALSE(contains(e.output, "needs a display")) << e.output;
}

// Three different signals must all close the window. The second case asks for xcb in the
// environment without any DISPLAY, so it can only run if the command line takes precedence.
INSTANTIATE_TEST_SUITE_P(
    Platforms, OffscreenTest,
    ::testing::Values(OffscreenCase{"InTheEnvironment",
                                    {"--simulate"},
                                    {"QT_QPA_PLATFORM=offscreen"},
                                    SIGTERM},
                      OffscreenCase{"OnTheCommandLine",
                                    {"--simulate", "-platform", "offscreen"},
                                    {"QT_QPA_PLATFORM=xcb"},
                                    SIGINT},
                      OffscreenCase{"OnTheCommandLineWithTwoDashes",
                                    {"--platform", "offscreen", "--simulate"},
                                    {},
                                    SIGHUP},
                      OffscreenCase{"WithTheToolkitsOptions",
                                    {"-platform", "offscreen", "-style", "fusion", "-reverse",
                                     "--simulate", "-qwindowgeometry", "400x300"},
                                    {},
                                    SIGTERM}),
    [](const ::testing::TestParamInfo<OffscreenCase>& p) { return p.param.name; });

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> variables;
  const char* said;
};

class UsageTest : public WindowProcess, public ::testing::WithParamInterface<UsageCase> {};

// The command line is checked first, then the display: a usage error is one with or without it.
TEST_P(UsageTest, IsRefusedWithAMessageBeforeAnythingStarts) {
  // No signal is sent, so the program has to end by itself; a window that opened after all would
  // keep run() waiting.
  const Ended e = run(GetParam().args, GetParam().variables);
  EXPECT_EQ(e.signal, 0) << e.output;
  EXPECT_EQ(e.exitCode, WindowExit::UsageError) << e.output;
  EXPECT_TRUE(contains(e.output, GetParam().said)) << e.output;
  EXPECT_TRUE(contains(e.output, "hidfw --help")) << e.output;
  EXPECT_FALSE(contains(e.output, "simulated board")) << e.output;
  EXPECT_FALSE(contains(e.output, "needs a display")) << e.output;
}

// With Offscreen no display is needed, so a refusal comes from the arguments alone. With NoDisplay
// the environment offers none, and the usage error must still be the one reported.
const std::vector<std::string> Offscreen = {"QT_QPA_PLATFORM=offscreen"};
const std::vector<std::string> NoDisplay = {};

// A newline inside an argument is shown as \x0A, which keeps the message on one line. A shortened
// --simulat is refused and not completed to --simulate. In the last case Qt's options and their
// values are passed over, and the one unknown option among them is named.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(
        UsageCase{"StrayArgument", {"--simulate", "foo"}, Offscreen, "unexpected argument \"foo\""},
        UsageCase{"ArgumentWithANewline",
                  {"--simulate", "foo\nhidfw: forged"},
                  Offscreen,
                  "unexpected argument \"foo\\x0Ahidfw: forged\""},
        UsageCase{"UnknownOption", {"--simulat"}, Offscreen, "Unknown option 'simulat'"},
        UsageCase{"UnknownOptionWithoutADisplay", {"--bogus"}, NoDisplay,
                  "Unknown option 'bogus'"},
        UsageCase{"StrayArgumentWithoutADisplay",
                  {"-platform", "xcb", "--simulate", "foo"},
                  NoDisplay,
                  "unexpected argument \"foo\""},
        UsageCase{"UnknownOptionAmongTheToolkitsWithoutADisplay",
                  {"-style", "fusion", "-display", ":0", "--bogus", "-reverse"},
                  NoDisplay,
                  "Unknown option 'bogus'"}),
    [](const ::testing::TestParamInfo<UsageCase>& p) { return p.param.name; });

}  // namespace
}  // namespace hidfw::testing
