// hidfw-cli load --all against 1 to 16 simulated boards at once, in-process: the wall time of a
// run, with each board taking 1 ms per report as a full-speed board does, and the host's cost per
// report with boards that take each report at once. The boards work in parallel, so the wall time
// should barely grow with their number. And eight boards with --json while standard output, a
// pipe, is not read for 5 s, against the same with a reader.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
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

  Station(std::size_t boards, std::size_t records, Clock::Duration latency) : images(records) {
    platform.recording = false;
    for (std::size_t i = 0; i < boards; ++i) {
      sim::BoardConfig config;
      config.identity.serialNumber = u"BENCH-" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      config.reportLatency = latency;
      platform.addBoard(config);
    }
  }

  int loadAll() {
    std::ostringstream out;
    return loadAll(out, {});
  }

  int loadAll(std::ostream& out, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"hidfw-cli", "-q", "load", "--all"};
    args.insert(args.end(), more.begin(), more.end());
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
                            .clock = clock,
                            .out = out,
                            .err = err,
                            .interruptRequested = [] { return false; }};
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
// their records and the time per report over every board.
void count(benchmark::State& st, std::size_t boards, std::size_t records) {
  st.counters["boards"] = static_cast<double>(boards);
  st.counters["records_per_board"] = static_cast<double>(records);
  st.counters["per_report"] = bench::perReport(st, boards * records);
}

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
  }
  count(st, 8, Records);
}
BENCHMARK(BM_EightBoardsWhileTheEventsAreNotRead)
    ->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Wall time of `load --all` with boards of 1 ms per report: 500 records take 0.5 s on one board.
void BM_LoadAllAtFullSpeed(benchmark::State& st) {
  constexpr std::size_t Records = 500;
  Station station(static_cast<std::size_t>(st.range(0)), Records, std::chrono::milliseconds(1));
  for (auto _ : st)
    if (station.loadAll() != 0) st.SkipWithError("load --all failed");
  count(st, static_cast<std::size_t>(st.range(0)), Records);
}
BENCHMARK(BM_LoadAllAtFullSpeed)
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The host's side: boards that take each report at once, time per report over every board.
void BM_LoadAllHostCost(benchmark::State& st) {
  constexpr std::size_t Records = 25000;
  const auto boards = static_cast<std::size_t>(st.range(0));
  Station station(boards, Records, {});
  for (auto _ : st)
    if (station.loadAll() != 0) st.SkipWithError("load --all failed");
  count(st, boards, Records);
}
BENCHMARK(BM_LoadAllHostCost)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
