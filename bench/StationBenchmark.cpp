// hidfw-cli load --all against 1 to 16 simulated boards at once, in-process: the wall time of a
// run, with each board taking 1 ms per report as a full-speed board does, and the host's cost per
// report with boards that take each report at once. The boards work in parallel, so the wall time
// should barely grow with their number.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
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
    std::vector<std::string> args = {"hidfw-cli", "-q", "load", "--all"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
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
};

// What both benchmarks report (CSV output needs the same counters in every benchmark): the boards,
// their records and the time per report over every board.
void count(benchmark::State& st, std::size_t boards, std::size_t records) {
  st.counters["boards"] = static_cast<double>(boards);
  st.counters["records_per_board"] = static_cast<double>(records);
  st.counters["per_report"] = bench::perReport(st, boards * records);
}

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
