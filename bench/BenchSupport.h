#pragma once

// What both transfer benchmarks share: an image on disk, a board that takes each report at once,
// and the bare loop that the transfer paths are measured against.

#include <benchmark/benchmark.h>
#include <stdlib.h>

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

inline void countPerReport(benchmark::State& st, std::size_t records) {
  st.counters["per_report"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(st.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Builds and sends the reports, and nothing else.
inline void BM_BareLoop(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  const auto image = sim::sampleImageBytes(records, 1);
  for (auto _ : st) {
    st.PauseTiming();
    InstantBoard b;
    DeviceState state;
    FindTheHid(b.platform, state, AcceptedDevices{});
    std::vector<std::uint8_t> report(state.ReportCaps.FeatureReportByteLength, 0);
    st.ResumeTiming();
    for (std::size_t k = 0; k < records; ++k) {
      report[0] = 0;
      std::copy_n(image.begin() + static_cast<long>(k * ImageRecordSize), ImageRecordSize,
                  report.begin() + 1);
      benchmark::DoNotOptimize(state.DeviceHandle->sendFeatureReport(report));
    }
  }
  countPerReport(st, records);
}

}  // namespace hidfw::bench
