#pragma once

// The built hidfw-cli started as a user starts it: a real process with real signals and standard
// streams, in a temporary folder of its own (the process tests' shared support).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/Console.h"

extern char** environ;

namespace hidfw::cli::testing::process {

namespace fs = std::filesystem;

// A temporary folder for one test, given to hidfw-cli as its TMPDIR.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "hidfw-cli-test-XXXXXX").string();
    if (mkdtemp(pattern.data())) m_path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  const fs::path& path() const { return m_path; }

  // The simulation folders in it that belong to process `pid`.
  std::vector<std::string> simulationFoldersOf(pid_t pid) const {
    std::vector<std::string> found;
    const std::string prefix = "hidfw-simulation-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator(m_path))
      if (entry.path().filename().string().rfind(prefix, 0) == 0)
        found.push_back(entry.path().filename().string());
    return found;
  }

 private:
  fs::path m_path;
};

enum class Output {
  Pipe,         // read by the test
  SameAsError,  // 2>&1: both into the pipe of standard error
  DevFull,      // >/dev/full
  Closed,       // >&-
  Unread,       // a pipe of one page that nobody reads, kept open to the end
};

struct Spawn {
  std::vector<std::string> args;
  const TemporaryFolder* tmpdir = nullptr;  // TMPDIR; inherited when null
  Output out = Output::Pipe;
  // The test closes its end of the pipes after this many lines on standard error (0: never), as
  // `| head -5` does.
  std::size_t closeAfterLines = 0;
  // Called with the pid for each line on standard error.
  std::function<void(pid_t, const std::string&)> onErrLine = {};
  // Called with the pid for each line on standard output, where the test reads it.
  std::function<void(pid_t, const std::string&)> onOutLine = {};
  // Standard error on a terminal (a pseudo-terminal of this size) rather than a pipe.
  std::optional<hidfw::cli::TerminalSize> errTerminal = std::nullopt;
  // Variables set for the process ("TERM=dumb"), over those of the test's own environment.
  std::vector<std::string> environment = {};
  // When not 0: a process silent this long is taken to hang, and killed (Process::hung).
  int hangSeconds = 0;
  // When not 0: the largest file the process may write (RLIMIT_FSIZE), in bytes.
  rlim_t fileSizeLimit = 0;
  // Other limits of the process: the resource (RLIMIT_AS, ...) and its soft limit.
  std::vector<std::pair<int, rlim_t>> limits = {};
};

struct Process {
  pid_t pid = -1;
  int exitCode = -1;  // -1 unless it exited normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;
  bool hung = false;
};

inline std::vector<std::string> environmentWith(const Spawn& spawn) {
  std::vector<std::string> set = spawn.environment;
  if (spawn.tmpdir) set.push_back("TMPDIR=" + spawn.tmpdir->path().string());
  set.emplace_back("TMPDIR=");  // the test's own is never passed on
  const auto nameOf = [](std::string_view v) { return v.substr(0, v.find('=') + 1); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const auto same = [&](const std::string& v) { return nameOf(v) == nameOf(*e); };
    if (std::none_of(set.begin(), set.end(), same)) env.emplace_back(*e);
  }
  for (const std::string& v : set)
    if (v.size() > nameOf(v).size()) env.push_back(v);
  return env;
}

// The terminal's side of a new pseudo-terminal of `size`, whose other side the test reads; -1
// when none can be had.
inline int openTerminal(hidfw::cli::TerminalSize size, std::string& name) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  winsize window{};
  window.ws_col = static_cast<unsigned short>(size.columns);
  window.ws_row = static_cast<unsigned short>(size.rows);
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr ||
      ioctl(master, TIOCSWINSZ, &window) != 0) {
    close(master);
    return -1;
  }
  name = ptsname(master);
  return master;
}

inline void redirectOutput(posix_spawn_file_actions_t& actions, Output out, int outPipe, int errPipe,
                    const std::string& errTerminal) {
  switch (out) {
    case Output::Pipe:
    case Output::Unread:
      posix_spawn_file_actions_adddup2(&actions, outPipe, STDOUT_FILENO);
      break;
    case Output::SameAsError:
      posix_spawn_file_actions_adddup2(&actions, errPipe, STDOUT_FILENO);
      break;
    case Output::DevFull:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
      break;
    case Output::Closed:
      posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
      break;
  }
  if (errTerminal.empty())
    posix_spawn_file_actions_adddup2(&actions, errPipe, STDERR_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errTerminal.c_str(),
                                     O_RDWR | O_NOCTTY, 0);
}

// Reads both pipes to their end (or until the test closes them), then waits for the process.
inline void collect(Process& result, const Spawn& spawn, int outFd, int errFd) {
  const bool unread = spawn.out == Output::Unread;
  pollfd fds[] = {{unread ? -1 : outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string pendingLines[2];
  std::size_t lines = 0;
  int open = unread ? 1 : 2;
  const int timeout = spawn.hangSeconds ? spawn.hangSeconds * 1000 : -1;
  for (int ready; open > 0 && (ready = poll(fds, 2, timeout)) >= 0;) {
    if (ready == 0) {
      result.hung = true;
      kill(result.pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      const std::string chunk(buffer, static_cast<std::size_t>(n));
      (i == 0 ? result.out : result.err) += chunk;
      for (char c : chunk) {
        if (c != '\n') {
          pendingLines[i] += c;
          continue;
        }
        const auto& onLine = i == 0 ? spawn.onOutLine : spawn.onErrLine;
        if (onLine) onLine(result.pid, pendingLines[i]);
        pendingLines[i].clear();
        if (i == 1 && ++lines == spawn.closeAfterLines) open = 0;
      }
    }
  }
  close(outFd);
  close(errFd);
  int status = 0;
  waitpid(result.pid, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

inline Process runCli(Spawn spawn) {
  spawn.args.insert(spawn.args.begin(), HIDFW_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : spawn.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environmentWith(spawn);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  if (spawn.out == Output::Unread && fcntl(outPipe[1], F_SETPIPE_SZ, 4096) < 0) return {};
  std::string terminal;
  if (spawn.errTerminal) {
    // Read from the pseudo-terminal instead: it ends (EIO) once the process has closed its side.
    const int master = openTerminal(*spawn.errTerminal, terminal);
    if (master < 0) return {};
    dup3(master, errPipe[0], O_CLOEXEC);
    close(master);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  redirectOutput(actions, spawn.out, outPipe[1], errPipe[1], terminal);
  Process result;
  // The child inherits the limits; this process has them only while spawning.
  std::vector<std::pair<int, rlim_t>> limits = spawn.limits;
  if (spawn.fileSizeLimit != 0) limits.emplace_back(RLIMIT_FSIZE, spawn.fileSizeLimit);
  std::vector<std::pair<int, rlimit>> saved;
  for (const auto& [resource, value] : limits) {
    rlimit limited{};
    getrlimit(resource, &limited);
    saved.emplace_back(resource, limited);
    limited.rlim_cur = value;
    setrlimit(resource, &limited);
  }
  const int spawned =
      posix_spawn(&result.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  for (auto it = saved.rbegin(); it != saved.rend(); ++it) setrlimit(it->first, &it->second);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return {};
  }
  collect(result, spawn, outPipe[0], errPipe[0]);
  return result;
}

inline std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The whole lines the file at `path` holds now (a history a running program appends to).
inline std::size_t linesIn(const fs::path& path) {
  const std::string text = fileText(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace hidfw::cli::testing::process
