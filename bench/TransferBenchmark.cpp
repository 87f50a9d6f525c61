// Host-side cost of streaming an image: the whole transfer path against a bare loop that only
// builds and sends the reports, both to a simulated board that takes each report at once.

#include "BenchSupport.h"
#include "update/FirmwareUpdate.h"

namespace {

using namespace hidfw;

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

void BM_TransferPath(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  bench::ImageFolder folder(records);
  bench::ResidentGrowth growth;
  for (auto _ : st) {
    st.PauseTiming();
    bench::InstantBoard b;
    DeviceState state;
    const AcceptedDevices accepted;
    FindTheHid(b.platform, state, accepted);
    FrontEndLikeObserver observer;
    growth.start();
    st.ResumeTiming();
    const UpdateResult r = LoadFirmware(state, accepted, {folder.path, {}}, observer);
    st.PauseTiming();
    if (!r.ok()) st.SkipWithError(r.message.c_str());
    growth.end();
    st.ResumeTiming();
  }
  bench::countTransfer(st, records, growth);
}

using bench::BM_BareLoop;
BENCHMARK(BM_BareLoop)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferPath)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
