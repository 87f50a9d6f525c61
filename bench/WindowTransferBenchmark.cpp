// The transfer as the window runs it: a click of "2. Load Firmware" on an offscreen window, with
// the strip resized and repainted and the window's events handled after every report, next to a
// bare loop that only builds and sends the reports to the same kind of board.

#include <QApplication>
#include <QPushButton>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/frmMain.h"
#include "device/Discovery.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"

namespace {

using namespace hidfw;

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

struct Board {
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  Board() {
    sim::BoardConfig config;
    config.reportLatency = {};
    platform.addBoard(config);
    platform.recording = false;
  }
};

void perReport(benchmark::State& st, std::size_t records) {
  st.counters["per_report"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(st.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WindowLoadFirmware(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  ImageFolder folder(records);
  for (auto _ : st) {
    st.PauseTiming();
    Board b;
    frmMain window(b.platform, {folder.path, {}}, AcceptedDevices{}, b.clock);
    window.Load();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    st.ResumeTiming();
    button->click();  // returns when the transfer has ended and the window has closed
    st.PauseTiming();
    if (window.isVisible() || b.platform.openHandleCount() != 0)
      st.SkipWithError("the transfer did not finish");
    st.ResumeTiming();
  }
  perReport(st, records);
}

void BM_BareLoop(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  const auto image = sim::sampleImageBytes(records, 1);
  for (auto _ : st) {
    st.PauseTiming();
    Board b;
    DeviceState state;
    FindTheHid(b.platform, state, AcceptedDevices{});
    std::vector<std::uint8_t> report(state.ReportCaps.FeatureReportByteLength, 0);
    st.ResumeTiming();
    for (std::size_t k = 0; k < records; ++k) {
      report[0] = 0;
      std::copy_n(image.begin() + static_cast<long>(k * ImageRecordSize), ImageRecordSize,
                  report.begin() + 1);
      benchmark::DoNotOptimize(b.platform.sendFeatureReport(state.DeviceHandle, report));
    }
  }
  perReport(st, records);
}

BENCHMARK(BM_BareLoop)->Arg(25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowLoadFirmware)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
