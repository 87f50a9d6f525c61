// The one writer of events and history lines, with its own thread and without one: where the
// system gives it none (a limit on tasks or memory), every record is still written, whole and in
// the order each thread handed it over.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CliTestSupport.h"
#include "cli/Console.h"
#include "cli/History.h"
#include "cli/RecordWriter.h"

namespace hidfw::cli::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(RecordWriterTest, EveryRecordIsWrittenInOrderWithOrWithoutAThreadOfItsOwn) {
  struct Case {
    const char* name;
    ThreadStarter startThread;
  };
  const Case cases[] = {
      {"its own thread", startSystemThread},
      {"no thread to be had",
       [](std::function<void()>) -> std::thread {
         throw std::system_error(EAGAIN, std::generic_category());
       }},
      {"no memory for one", [](std::function<void()>) -> std::thread { throw std::bad_alloc(); }},
  };
  constexpr int Threads = 4, Each = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = fs::temp_directory_path() /
                          ("hidfw-record-writer-" + std::to_string(::getpid()) + ".jsonl");
    fs::remove(path);
    std::ostringstream out, err;
    Console console(err, false);
    {
      HistoryFile history(path);
      ASSERT_TRUE(history.ok()) << history.error();
      RecordWriter writer(out, &history, nullptr, console, c.startThread);
      std::vector<std::thread> boards;
      for (int t = 0; t < Threads; ++t)
        boards.emplace_back([&writer, t] {
          for (int i = 0; i < Each; ++i) {
            const std::string line = json{{"thread", t}, {"n", i}}.dump();
            writer.event(line);
            writer.historyLine(line + "\n");
          }
        });
      for (std::thread& b : boards) b.join();
      writer.finish();
      EXPECT_TRUE(writer.eventsWritten());
      EXPECT_TRUE(writer.historyWritten());
    }
    std::ifstream in(path);
    const std::string historyText{std::istreambuf_iterator<char>(in), {}};
    fs::remove(path);
    for (const std::string& text : {out.str(), historyText}) {
      std::vector<int> next(Threads, 0);
      for (const json& line : jsonLines(text)) {
        const int t = line.at("thread");
        EXPECT_EQ(line.at("n"), next.at(static_cast<std::size_t>(t))++);
      }
      for (int t = 0; t < Threads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], Each) << t;
    }
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
