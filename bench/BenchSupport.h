#pragma once

// What both transfer benchmarks share: an image on disk, a board that takes each report at once,
// and the bare loop that the transfer paths are measured against.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "device/Discovery.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::bench {

struct ImageFolder {
  std::filesystem::path path;
  explicit ImageFolder(std::size_t records) {
    std::string pattern = (std::filesystem::temp_directory_path() / "hidfw-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
    const auto bytes = sim::sampleImageBytes(records, 1);
    std::ofstream(path / PrimaryImageName, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~ImageFolder() { std::filesystem::remove_all(path); }
};

// A board with no latency that keeps only counts, so that what is measured is the host's side.
struct InstantBoard {
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  InstantBoard() {
    sim::BoardConfig config;
    config.reportLatency = {};
    platform.addBoard(config);
    platform.recording = false;
  }
};

inline long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// The largest growth of the resident memory over the transfers of a benchmark, each measured from
// just before it starts to just after it ends (both outside the timed part).
struct ResidentGrowth {
  long before = 0;
  long peak = 0;
  void start() { before = residentKiB(); }
  void end() { peak = std::max(peak, residentKiB() - before); }
};

// The time per report, for `reports` reports in each iteration.
inline benchmark::Counter perReport(const benchmark::State& st, std::size_t reports) {
  return benchmark::Counter(static_cast<double>(reports) * static_cast<double>(st.iterations()),
                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What every transfer benchmark reports: the time per report and the memory growth. Google
// Benchmark's CSV output needs every benchmark of a binary to set the same counters.
inline void countTransfer(benchmark::State& st, std::size_t records, const ResidentGrowth& growth) {
  st.counters["per_report"] = perReport(st, records);
  st.counters["rss_growth_KiB"] = static_cast<double>(growth.peak);
}

// Builds and sends the reports, and nothing else.
inline void BM_BareLoop(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  const auto image = sim::sampleImageBytes(records, 1);
  ResidentGrowth growth;
  for (auto _ : st) {
    st.PauseTiming();
    InstantBoard b;
    DeviceState state;
    FindTheHid(b.platform, state, AcceptedDevices{});
    std::vector<std::uint8_t> report(state.board.reportCaps().featureReportByteLength, 0);
    growth.start();
    st.ResumeTiming();
    for (std::size_t k = 0; k < records; ++k) {
      report[0] = 0;
      std::copy_n(image.begin() + static_cast<long>(k * ImageRecordSize), ImageRecordSize,
                  report.begin() + 1);
      benchmark::DoNotOptimize(state.board.reportDevice()->sendFeatureReport(report));
    }
    st.PauseTiming();
    growth.end();
    st.ResumeTiming();
  }
  countTransfer(st, records, growth);
}

}  // namespace hidfw::bench
