// The writers of a station's records, each sink on its own: standard output whose reader takes
// nothing, a journal that does not return, a history whose lock another holder keeps. The history
// gets its lines whatever the others do, each queue keeps no more than its bound, and each loss
// is said once.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <new>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/History.h"
#include "cli/RecordWriter.h"
#include "CliTestSupport.h"
#include "tests/core/TestSupport.h"

namespace hidfw::cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// Something that holds whoever comes until it is let go (at the latest when it is destroyed).
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    const std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
  }
  // Waits until someone is held (or a generous while passed); false if nobody came.
  bool held() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 30s, [this] { return m_waiting > 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_open = false;
  int m_waiting = 0;
};

// Standard output whose reader takes nothing until the gate opens.
class HeldOutput final : public std::streambuf {
 public:
  explicit HeldOutput(Gate& gate) : m_gate(gate) {}
  std::string text() const { return m_text.str(); }

 protected:
  int_type overflow(int_type c) override {
    m_gate.pass();
    if (!traits_type::eq_int_type(c, traits_type::eof())) m_text.put(static_cast<char>(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    m_gate.pass();
    m_text.write(s, n);
    return n;
  }

 private:
  Gate& m_gate;
  std::ostringstream m_text;
};

// A journal whose send does not return until its gate opens; what it holds is shared with the
// writer's thread, which the end may leave behind.
class HeldJournal final : public Journal {
 public:
  explicit HeldJournal(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  std::string send(const JournalEntry&) override {
    m_gate->pass();
    return {};
  }

 private:
  std::shared_ptr<Gate> m_gate;
};

std::size_t linesIn(const std::filesystem::path& path) {
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::size_t timesSaid(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class RecordWriterTest : public ::testing::Test {
 protected:
  std::filesystem::path historyPath() const { return folder.path() / "history.jsonl"; }

  test::TempFolder folder;
  std::ostringstream err;
  Console console{err, false};
};

// Standard output held: the history's lines are written while it waits, the events' queue keeps
// no more than its bound however many come, and those dropped are said once with their count.
TEST_F(RecordWriterTest, HeldOutputHoldsNeitherTheHistoryNorMoreThanItsBound) {
  Gate gate;
  HeldOutput held(gate);
  std::ostream out(&held);
  HistoryFile history(historyPath());
  constexpr std::size_t Bound = 8, Events = 50, Lines = 3;
  RecordWriter writer(out, &history, nullptr, console, {.queued = Bound});

  const auto event = [](std::size_t i) { return "{\"n\":" + std::to_string(i) + "}"; };
  writer.event(event(0));
  ASSERT_TRUE(gate.held());
  for (std::size_t i = 1; i < Events; ++i) writer.event(event(i));
  for (std::size_t i = 0; i < Lines; ++i) writer.historyLine("{}\n");

  EXPECT_TRUE(eventually([&] { return linesIn(historyPath()) == Lines; }));
  EXPECT_LE(writer.queued(), Bound);
  gate.open();
  writer.finish();

  EXPECT_FALSE(writer.settle());
  // The one being written while the others came, and as many as the queue holds.
  std::string expected;
  for (std::size_t i = 0; i <= Bound; ++i) expected += event(i) + "\n";
  EXPECT_EQ(held.text(), expected);
  const std::string dropped = std::to_string(Events - Bound - 1) +
                              " records could not be written to standard output";
  EXPECT_EQ(timesSaid(err.str(), dropped), 1u) << err.str();
  EXPECT_EQ(timesSaid(err.str(), "could not be written"), 1u) << err.str();
}

// A journal that does not return: the history is written, the end waits for the journal no
// longer than its bound, then says how many of its entries were lost, once; its thread is left
// with what it needs.
TEST_F(RecordWriterTest, JournalThatDoesNotReturnIsGivenUpOnAtTheEnd) {
  const auto gate = std::make_shared<Gate>();
  std::ostringstream out;
  HistoryFile history(historyPath());
  {
    RecordWriter writer(out, &history, std::make_shared<HeldJournal>(gate), console,
                        {.queued = 16, .journalEndWait = 20ms});
    for (int i = 0; i < 4; ++i) {
      writer.journalEntry({{"MESSAGE", "board " + std::to_string(i)}});
      writer.historyLine("{}\n");
      writer.event("{}");
    }
    ASSERT_TRUE(gate->held());

    EXPECT_FALSE(writer.settle());
    writer.finish();

    EXPECT_EQ(linesIn(historyPath()), 4u);
    EXPECT_EQ(out.str(), "{}\n{}\n{}\n{}\n");
  }
  EXPECT_EQ(timesSaid(err.str(), "4 records could not be written to the journal"), 1u)
      << err.str();
  gate->open();  // the thread left behind ends on its own
}

// Another holder of the history's lock: a line waits for it no longer than its bound and is lost,
// said once; the lines after it do not wait again while the lock is kept, and once it is let go
// the next line is written.
TEST_F(RecordWriterTest, HistoryLockKeptByAnotherHolderCostsOneBoundedWait) {
  HistoryFile history(historyPath(), 20ms);
  ASSERT_TRUE(history.ok()) << history.error();
  const int holder = ::open(historyPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::ostringstream out;
  {
    RecordWriter writer(out, &history, nullptr, console);
    for (int i = 0; i < 3; ++i) writer.historyLine("{}\n");
    EXPECT_FALSE(writer.settle());
  }
  EXPECT_EQ(linesIn(historyPath()), 0u);
  EXPECT_EQ(timesSaid(err.str(), "another process kept the file locked for 0.02 s"), 1u)
      << err.str();
  ::close(holder);

  EXPECT_TRUE(history.append("{}\n"));
  EXPECT_EQ(linesIn(historyPath()), 1u);
}

// Where the system gives a sink no thread of its own (a limit on tasks or memory), every record is
// still written, whole and in the order each thread handed it over.
TEST(RecordWriterThreadTest, EveryRecordIsWrittenInOrderWithOrWithoutAThreadOfItsOwn) {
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
      RecordWriter writer(out, &history, nullptr, console, {}, c.startThread);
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
      EXPECT_TRUE(writer.settle());
      writer.finish();
    }
    std::ifstream in(path);
    const std::string historyText{std::istreambuf_iterator<char>(in), {}};
    fs::remove(path);
    for (const std::string& text : {out.str(), historyText}) {
      std::vector<int> next(Threads, 0);
      for (const json& line : testing::jsonLines(text)) {
        const int t = line.at("thread");
        EXPECT_EQ(line.at("n"), next.at(static_cast<std::size_t>(t))++);
      }
      for (int t = 0; t < Threads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], Each) << t;
    }
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace hidfw::cli
