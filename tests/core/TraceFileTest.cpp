// The file a session trace is written to, on files that cannot take it: it refuses what it cannot
// write to without waiting, says the first line it lost once, and never leaves part of a line.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device/SessionTrace.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace hidfw::test {
namespace {

namespace fs = std::filesystem;

class TraceFileTest : public ::testing::Test {
 protected:
  TraceFileTest() {
    m_folder = fs::temp_directory_path() /
               ("hidfw-trace-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_folder);
  }
  ~TraceFileTest() override {
    std::error_code ec;
    fs::remove_all(m_folder, ec);
  }
  const fs::path& folder() const { return m_folder; }

  static std::string text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  fs::path m_folder;
};

TEST_F(TraceFileTest, EmptiesAFileThatIsThereAndWritesEachLineAsItComes) {
  const fs::path path = folder() / "t.jsonl";
  std::ofstream(path) << R"({"schema":1,"program":"an earlier trace, longer than the new one"})"
                       << "\n";
  trace::TraceFile file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_FALSE(file.writeLine(R"({"schema":1})"));
  EXPECT_FALSE(file.writeLine(R"({"call":"list"})"));
  EXPECT_EQ(text(path), "{\"schema\":1}\n{\"call\":\"list\"}\n");  // before it is closed
  EXPECT_TRUE(file.linesWritten());
}

TEST_F(TraceFileTest, FolderOrMissingFolderIsRefusedWithTheReason) {
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {folder(), "it is neither a regular file nor a device"},
      {folder() / "missing" / "t.jsonl", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const trace::TraceFile file(c.path);
    EXPECT_FALSE(file.ok());
    EXPECT_NE(file.error().find(c.error), std::string::npos) << file.error();
  }
}

#ifndef _WIN32
TEST_F(TraceFileTest, FifoIsRefusedWithoutWaitingForAReader) {
  const fs::path fifo = folder() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const trace::TraceFile file(fifo);
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "it is neither a regular file nor a device");
}

// A device that takes no writes: the first line is the loss, said once; nothing is tried after it.
TEST_F(TraceFileTest, DeviceThatTakesNothingLosesTheFirstLineOnce) {
  trace::TraceFile file("/dev/full");
  ASSERT_TRUE(file.ok()) << file.error();
  const std::optional<trace::TraceFile::Loss> loss = file.writeLine(R"({"schema":1})");
  ASSERT_TRUE(loss);
  EXPECT_EQ(loss->line, 1u);
  EXPECT_EQ(loss->call, "");
  EXPECT_EQ(loss->error, "No space left on device");
  EXPECT_FALSE(file.writeLine(R"({"call":"list"})"));
  EXPECT_FALSE(file.linesWritten());
}

// A size limit that cuts a line in the middle: what the system took of it is cut off again, and
// the trace is the whole lines before it, with none after it even when they would fit.
TEST_F(TraceFileTest, LineCutBySizeLimitIsTakenBackAndEndsTheTrace) {
  const fs::path path = folder() / "t.jsonl";
  trace::TraceFile file(path);
  ASSERT_TRUE(file.ok()) << file.error();
  const std::string line = nlohmann::json{{"call", "send"}, {"bytes", std::string(90, 'a')}}.dump();
  ASSERT_FALSE(file.writeLine(line));

  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 3 * (line.size() + 1) + 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  std::optional<trace::TraceFile::Loss> loss;
  std::size_t written = 1;
  while (!loss && written < 10)
    if (!(loss = file.writeLine(line))) ++written;
  const std::optional<trace::TraceFile::Loss> after = file.writeLine(R"({"call":"close"})");
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_TRUE(loss);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(loss->line, 4u);
  EXPECT_EQ(loss->call, "send");
  EXPECT_EQ(loss->error, "File too large");
  EXPECT_FALSE(after);
  std::string expected;
  for (std::size_t i = 0; i < written; ++i) expected += line + "\n";
  EXPECT_EQ(text(path), expected);
}
#endif

}  // namespace
}  // namespace hidfw::test
