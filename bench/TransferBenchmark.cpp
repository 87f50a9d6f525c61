// Host-side cost of streaming an image: the whole transfer path against a bare loop that only
// builds and sends the reports, both to a simulated board that takes each report at once.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "device/Discovery.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareUpdate.h"

namespace {

using namespace hidfw;

long residentKiB() {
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

// What a front end does per report: keep the progress figure and let its events through.
struct FrontEndLikeObserver : UpdateObserver {
  std::int64_t width = 0;
  std::size_t pumps = 0;
  void recordSent(std::size_t sent, std::size_t total) override {
    width = 5055 * static_cast<std::int64_t>(sent) / static_cast<std::int64_t>(total);
    benchmark::DoNotOptimize(width);
  }
  void pumpEvents() override { benchmark::DoNotOptimize(++pumps); }
};

struct Bench {
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  DeviceState state;
  AcceptedDevices accepted;
  sim::SimulatedBoard* board;
  Bench() {
    sim::BoardConfig config;
    config.reportLatency = {};
    board = &platform.addBoard(config);
    platform.recording = false;
  }
};

void BM_TransferPath(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  ImageFolder folder(records);
  long peakGrowth = 0;
  for (auto _ : st) {
    st.PauseTiming();
    Bench b;
    FindTheHid(b.platform, b.state, b.accepted);
    FrontEndLikeObserver observer;
    const long before = residentKiB();
    st.ResumeTiming();
    const UpdateResult r = LoadFirmware(b.platform, b.state, b.accepted, {folder.path, {}}, observer);
    st.PauseTiming();
    if (!r.ok()) st.SkipWithError(r.message.c_str());
    peakGrowth = std::max(peakGrowth, residentKiB() - before);
    st.ResumeTiming();
  }
  st.counters["per_report"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(st.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["rss_growth_KiB"] = static_cast<double>(peakGrowth);
}

void BM_BareLoop(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  const auto image = sim::sampleImageBytes(records, 1);
  for (auto _ : st) {
    st.PauseTiming();
    Bench b;
    FindTheHid(b.platform, b.state, b.accepted);
    std::vector<std::uint8_t> report(b.state.ReportCaps.FeatureReportByteLength, 0);
    st.ResumeTiming();
    for (std::size_t k = 0; k < records; ++k) {
      report[0] = 0;
      std::copy_n(image.begin() + static_cast<long>(k * ImageRecordSize), ImageRecordSize,
                  report.begin() + 1);
      benchmark::DoNotOptimize(b.platform.sendFeatureReport(b.state.DeviceHandle, report));
    }
  }
  st.counters["per_report"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(st.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_BareLoop)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferPath)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
