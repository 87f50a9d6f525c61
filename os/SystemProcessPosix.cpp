// hidfw-cli on a POSIX system: signals, the standard streams, hidapi.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "cli/Cli.h"
#include "os/HidapiPlatform.h"
#include "os/StandardOutput.h"
#include "os/SystemProcess.h"

namespace hidfw::cli {
namespace {

// How long, once a stop was asked for, standard output may keep a write waiting for a reader that
// takes nothing: well within the station unit's TimeoutStopSec (30 s), with the history and the
// journal's own waits.
constexpr std::chrono::milliseconds StopOutputWait{5000};

// What the signal handler sees; set while the one SystemProcess exists.
StopState* watched = nullptr;

// Only async-signal-safe calls.
extern "C" void onStopSignal(int) {
  if (!watched->stopRequested.exchange(true)) return;
  if (const sim::SimulationImages* images = watched->simulationImages.load()) images->removeNow();
  static constexpr char message[] =
      "\nhidfw-cli: quit at once on a second signal; the board may be in its loader or partly "
      "written.\n";
  static constexpr char replayed[] =
      "\nhidfw-cli: quit at once on a second signal; the replay touched no board.\n";
  const bool replaying = watched->replaying.load();
  const ssize_t ignored = replaying ? write(STDERR_FILENO, replayed, sizeof replayed - 1)
                                    : write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(static_cast<int>(ExitCode::Interrupted));
}

// SA_RESTART lets a call that is under way (a report) finish. A closed pipe is an error of the
// write that met it (EPIPE), never the end of the program: the board matters more than the text.
// So is a file grown past the size limit (EFBIG): a trace or history line that is lost.
void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) sigaction(stop, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

// A standard stream that was closed when the program started is opened on a device that takes
// nothing (/dev/full), so that no file the program opens later (a board's node, an image) takes
// its number and gets the text, and so that writing the listing there fails as it must.
void holdStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open(fd == STDIN_FILENO ? "/dev/null" : "/dev/full", O_RDWR);
    if (held != fd && held >= 0) {
      dup2(held, fd);
      close(held);
    }
  }
}

// The window of the terminal that `fd` is, if it is one (0 for what the terminal does not say).
std::optional<winsize> terminalWindow(int fd) {
  winsize window{};
  if (isatty(fd) != 1 || ioctl(fd, TIOCGWINSZ, &window) != 0) return std::nullopt;
  return window;
}

}  // namespace

SystemProcess::SystemProcess(StopState& stop) {
  watched = &stop;
  holdStandardStreams();
  installSignalHandlers();
  m_out = std::make_unique<StandardOutputBuffer>(
      STDOUT_FILENO, [&stop] { return stop.stopRequested.load(); }, StopOutputWait);
  m_outBefore = std::cout.rdbuf(m_out.get());
  // Standard error never waits for standard output (to which it is tied by default).
  std::cerr.tie(nullptr);
}

// The handlers stay: a signal after the end of main still finds the state, which lives as long as
// the program. Standard output's text is written out before its buffer goes.
SystemProcess::~SystemProcess() {
  std::cout.flush();
  std::cout.rdbuf(m_outBefore);
}

bool SystemProcess::errIsTerminal() const {
  const char* term = std::getenv("TERM");
  return isatty(STDERR_FILENO) == 1 && !dumbTerminal(term ? term : "");
}

std::optional<TerminalSize> SystemProcess::errTerminalSize() const {
  const std::optional<winsize> window = terminalWindow(STDERR_FILENO);
  if (!window) return std::nullopt;
  return TerminalSize{window->ws_col, window->ws_row};
}

std::optional<std::size_t> SystemProcess::outColumns() const {
  const std::optional<winsize> window = terminalWindow(STDOUT_FILENO);
  if (!window || window->ws_col == 0) return std::nullopt;
  return window->ws_col;
}

std::vector<std::string> SystemProcess::arguments(int argc, char** argv) const {
  return std::vector<std::string>(argv, argv + argc);
}

std::unique_ptr<HidPlatform> SystemProcess::hidPlatform() const { return makeHidapiPlatform(); }

AccessFacts SystemProcess::accessFacts() const { return probeAccess(); }

}  // namespace hidfw::cli
