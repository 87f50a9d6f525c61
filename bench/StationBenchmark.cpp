// hidfw-cli load --all against 1 to 16 simulated boards at once, in-process: the wall time of a
// run, with each board taking 1 ms per report as a full-speed board does, and the host's cost per
// report with boards that take each report at once. The boards work in parallel, so the wall time
// should barely grow with their number. Eight boards with --json while standard output, a pipe,
// is not read for 5 s, against the same with a reader. And the boards per hour of a station of 16
// ports under upgrade --watch, its restarts, waits and re-arm time included.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cli/Cli.h"

namespace {

using namespace hidfw;

struct Station {
  SteadyClock clock;
  sim::SimulatedPlatform platform{clock};
  bench::ImageFolder images;

  Station(std::size_t boards, std::size_t records, Clock::Duration latency,
          const std::function<void(sim::BoardConfig&)>& tweak = {})
      : images(records) {
    platform.recording = false;
    for (std::size_t i = 0; i < boards; ++i) {
      sim::BoardConfig config;
      config.identity.serialNumber = u"BENCH-" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      config.reportLatency = latency;
      if (tweak) tweak(config);
      platform.addBoard(config);
    }
  }

  int loadAll() {
    std::ostringstream out;
    return loadAll(out, {});
  }

  int loadAll(std::ostream& out, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"-q", "load", "--all"};
    args.insert(args.end(), more.begin(), more.end());
    return run(out, args);
  }

  // hidfw-cli with `arguments`, until it ends or `stop` holds (asked as a Ctrl-C is).
  int run(std::ostream& out, const std::vector<std::string>& arguments,
          std::function<bool()> stop = [] { return false; }) {
    std::vector<std::string> args = {"hidfw-cli"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream err;
    const auto backend = [this] {
      cli::Backend b;
      b.platform = std::shared_ptr<HidPlatform>(&platform, [](HidPlatform*) {});
      b.imageFolders = {images.path};
      return b;
    };
    cli::CliEnvironment env{.realBackend = backend,
                            .simulatedBackend = [&](int) { return backend(); },
                            .scenarioBackend = {},
                            .clock = clock,
                            .out = out,
                            .err = err,
                            .interruptRequested = std::move(stop)};
    return cli::runCli(static_cast<int>(args.size()), argv.data(), env);
  }

  // The records every board took so far.
  std::size_t recordsTaken() {
    std::size_t taken = 0;
    for (std::size_t i = 0; i < platform.boardCount(); ++i)
      taken += platform.board(i).imageReportsSinceAppearance();
    return taken;
  }
};

// What every benchmark here reports (CSV output needs the same counters in each): the boards,
// their records, the time per report over every board, and the boards done per hour at the pace
// of the iterations, `seconds` being the time they took in all (as measured: the manual times).
void count(benchmark::State& st, std::size_t boards, std::size_t records, double seconds) {
  st.counters["boards"] = static_cast<double>(boards);
  st.counters["records_per_board"] = static_cast<double>(records);
  st.counters["per_report"] = bench::perReport(st, boards * records);
  st.counters["boards_per_hour"] =
      seconds > 0 ? 3600.0 * static_cast<double>(boards * st.iterations()) / seconds : 0.0;
}

// The seconds of wall time since it was made.
struct WallTime {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Writes straight to a file descriptor, unbuffered, as standard output to a pipe.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : m_fd(fd) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize done = 0; done < n;) {
      const ssize_t w = ::write(m_fd, s + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return done;
      done += w;
    }
    return n;
  }

 private:
  int m_fd;
};

// `load --all --json` over eight boards of 1 ms per report, standard output a pipe of one page
// (which the events fill at once) whose reader starts reading after the benchmark's argument in
// seconds: 0, or 5 (nobody reads for 5 s).
// The time is until every board took its last record; the run itself ends once the reader has
// read every event.
void BM_EightBoardsWhileTheEventsAreNotRead(benchmark::State& st) {
  constexpr std::size_t Records = 500;
  const std::chrono::seconds away(st.range(0));
  Station station(8, Records, std::chrono::milliseconds(1));
  double measured = 0;
  for (auto _ : st) {
    const std::size_t until = station.recordsTaken() + 8 * Records;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return st.SkipWithError("no pipe");
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
      std::this_thread::sleep_until(start + away);
      char buffer[4096];
      while (::read(fds[0], buffer, sizeof buffer) > 0) {
      }
    });
    int code = -1;
    std::thread run([&] {
      DescriptorBuffer buffer(fds[1]);
      std::ostream out(&buffer);
      code = station.loadAll(out, {"--json"});
      ::close(fds[1]);
    });
    const auto giveUp = start + away + std::chrono::seconds(10);
    while (station.recordsTaken() < until && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto sent = std::chrono::steady_clock::now();
    run.join();
    reader.join();
    ::close(fds[0]);
    if (code != 0) st.SkipWithError("load --all --json failed");
    st.SetIterationTime(std::chrono::duration<double>(sent - start).count());
    measured += std::chrono::duration<double>(sent - start).count();
  }
  count(st, 8, Records, measured);
}
BENCHMARK(BM_EightBoardsWhileTheEventsAreNotRead)
    ->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Wall time of `load --all` with boards of 1 ms per report: 500 records take 0.5 s on one board.
void BM_LoadAllAtFullSpeed(benchmark::State& st) {
  constexpr std::size_t Records = 500;
  Station station(static_cast<std::size_t>(st.range(0)), Records, std::chrono::milliseconds(1));
  const WallTime wall;
  for (auto _ : st)
    if (station.loadAll() != 0) st.SkipWithError("load --all failed");
  count(st, static_cast<std::size_t>(st.range(0)), Records, wall.seconds());
}
BENCHMARK(BM_LoadAllAtFullSpeed)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The host's side: boards that take each report at once, time per report over every board.
void BM_LoadAllHostCost(benchmark::State& st) {
  constexpr std::size_t Records = 25000;
  const auto boards = static_cast<std::size_t>(st.range(0));
  Station station(boards, Records, {});
  const WallTime wall;
  for (auto _ : st)
    if (station.loadAll() != 0) st.SkipWithError("load --all failed");
  count(st, boards, Records, wall.seconds());
}
BENCHMARK(BM_LoadAllHostCost)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Hands every line written to it to `seen`, as a reader of standard output takes them.
class LineReader final : public std::streambuf {
 public:
  explicit LineReader(std::function<void(const std::string&)> seen) : m_seen(std::move(seen)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    if (byte != '\n') {
      m_line += byte;
    } else {
      m_seen(m_line);
      m_line.clear();
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) overflow(traits_type::to_int_type(s[i]));
    return n;
  }

 private:
  std::function<void(const std::string&)> m_seen;
  std::string m_line;
};

// A station of as many ports as the benchmark's argument under `upgrade --watch --json`, as a
// line runs it: boards of 1 ms per report that restart into their loader in 1.5 s and, once they
// took their image, restart by themselves into it; a 2000-record image; the station's own poll
// (0.5 s) and re-arm time (5 s). The person at the station takes a board out as soon as its
// `done` event comes, leaves the port empty for the re-arm time and one poll more (the port's
// emptiness counts from the first listing that finds it empty), and puts the next board in (the
// same simulated board plugged in again with another serial number: another board). The first board on
// every port is not timed; each iteration is one more board on every port, its time the mean
// over the ports of the time from one board's `done` to the next one's on that port: a port's
// cycle, so that the ports times 3600 s over it is the station's boards per hour.
void BM_WatchStationBoardsPerHour(benchmark::State& st) {
  static constexpr std::size_t Records = 2000;
  constexpr auto Rearm = std::chrono::seconds(5);
  constexpr auto Poll = std::chrono::milliseconds(500);  // hidfw-cli's own
  const auto ports = static_cast<std::size_t>(st.range(0));
  Station station(ports, Records, std::chrono::milliseconds(1),
                  [](sim::BoardConfig& c) { c.restartAfterRecords = Records; });
  using Time = std::chrono::steady_clock::time_point;

  std::mutex mutex;
  std::map<std::string, std::vector<Time>> doneAt;  // by port
  bool failed = false;
  LineReader events([&](const std::string& line) {
    const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
    if (e.is_discarded() || !e.contains("event")) return;
    const std::lock_guard lock(mutex);
    if (e["event"] == "failed") failed = true;
    if (e["event"] == "done")
      doneAt[e["port"].get<std::string>()].push_back(std::chrono::steady_clock::now());
  });
  std::ostream out(&events);
  std::atomic<bool> stop{false};
  int code = -1;
  std::thread run([&] {
    code = station.run(out, {"-q", "upgrade", "--watch", "--json", "--rearm", "5"},
                       [&] { return stop.load(); });
  });

  std::vector<sim::SimulatedBoard*> boards;
  for (std::size_t i = 0; i < ports; ++i) boards.push_back(&station.platform.board(i));
  // Every board done `times` times; false after a failure or a minute without it.
  const auto allDone = [&](std::size_t times, const std::function<void()>& meanwhile) {
    const Time giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      meanwhile();
      {
        const std::lock_guard lock(mutex);
        if (failed) return false;
        std::size_t ended = 0;
        for (sim::SimulatedBoard* b : boards) ended += doneAt[b->port()].size() >= times;
        if (ended == ports) return true;
      }
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };

  std::size_t round = 1;
  bool ok = allDone(round, [] {});
  double measured = 0;
  for (auto _ : st) {
    if (!ok) break;
    ++round;
    // Each port: out once done, empty for the re-arm time and a poll, the next board in.
    std::vector<std::optional<Time>> plugAt(ports);
    std::vector<bool> plugged(ports, false);
    ok = allDone(round, [&] {
      const Time now = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < ports; ++i) {
        if (plugged[i]) continue;
        if (!plugAt[i]) {
          const std::lock_guard lock(mutex);
          if (doneAt[boards[i]->port()].size() + 1 < round) continue;
        }
        if (!plugAt[i]) {
          boards[i]->unplug();
          plugAt[i] = now + Rearm + Poll;
        } else if (now >= *plugAt[i]) {
          // The next board: another serial number (the same one back would be sent nothing).
          boards[i]->config().identity.serialNumber =
              u"BENCH-" + std::u16string(1, static_cast<char16_t>(u'A' + i)) + u"-" +
              std::u16string(1, static_cast<char16_t>(u'0' + round % 10));
          boards[i]->plug();
          plugged[i] = true;
        }
      }
    });
    double cycles = 0;
    {
      const std::lock_guard lock(mutex);
      for (sim::SimulatedBoard* b : boards) {
        const std::vector<Time>& times = doneAt[b->port()];
        if (times.size() >= round)
          cycles += std::chrono::duration<double>(times[round - 1] - times[round - 2]).count();
      }
    }
    st.SetIterationTime(cycles / static_cast<double>(ports));
    measured += cycles / static_cast<double>(ports);
  }
  stop = true;
  run.join();
  if (!ok || code != 0) st.SkipWithError("a board of the station did not end done");
  count(st, ports, Records, measured);
}
BENCHMARK(BM_WatchStationBoardsPerHour)
    ->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
