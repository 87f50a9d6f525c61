// The built hidfw-cli as a user runs it: a real process, real signals, the simulated board.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hidfw/BuildConfig.h"

extern char** environ;

namespace {

struct Process {
  int exitCode = -1;  // -1 unless it exited normally
  std::string out;
  std::string err;
};

// Runs hidfw-cli with `args`, and calls `onErrLine` with its pid for each line it writes to
// standard error.
Process runCli(std::vector<std::string> args,
               const std::function<void(pid_t, const std::string&)>& onErrLine = {}) {
  args.insert(args.begin(), HIDFW_CLI_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(outPipe[1]);
  close(errPipe[1]);

  Process result;
  if (spawned == 0) {
    pollfd fds[] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string pendingLine;
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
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
        if (i == 0) {
          result.out += chunk;
          continue;
        }
        result.err += chunk;
        for (char c : chunk) {
          if (c != '\n') {
            pendingLine += c;
          } else {
            if (onErrLine) onErrLine(pid, pendingLine);
            pendingLine.clear();
          }
        }
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CliProcess, SimulatedUpgradeRunsToTheEnd) {
  const Process p = runCli({"--simulate", "upgrade"});
  EXPECT_EQ(p.exitCode, 0) << p.err;
  EXPECT_TRUE(contains(p.err, "100%  2000/2000 records")) << p.err;
  EXPECT_TRUE(contains(p.err, "holds exactly VELTRO.bin")) << p.err;
  EXPECT_EQ(p.out, "");
}

TEST(CliProcess, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    const Process p = runCli({flag});
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(
        contains(p.out, flag == std::string("--help") ? "Exit codes:" : hidfw::config::Version))
        << p.out;
  }
}

TEST(CliProcess, InterruptMidTransferLeavesNoHalfDoneRunAndSaysHowToFinish) {
  bool signalled = false;
  const Process p = runCli({"--simulate", "load"}, [&](pid_t pid, const std::string& line) {
    if (!signalled && contains(line, "10%")) {
      signalled = true;
      kill(pid, SIGINT);
    }
  });
  ASSERT_TRUE(signalled) << p.err;
  EXPECT_EQ(p.exitCode, 130) << p.err;
  EXPECT_TRUE(contains(p.err, "The update was stopped after")) << p.err;
  EXPECT_TRUE(contains(p.err, "partly written")) << p.err;
  EXPECT_TRUE(contains(p.err, "To finish the job, run: hidfw-cli --simulate load")) << p.err;
  EXPECT_FALSE(contains(p.err, "100%")) << p.err;
}

}  // namespace
