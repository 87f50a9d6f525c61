// Host-side cost of streaming an image: the whole transfer path as the command line runs it (the
// job made by LoadFirmware, stepped by runJob with a stop check) against a bare loop that only
// builds and sends the reports, both to a simulated board that takes each report at once.

#include "BenchSupport.h"
#include "update/RunJob.h"

namespace {

using namespace hidfw;

// What a front end does per report: keep the progress figure.
struct FrontEndLikeListener : JobListener {
  std::int64_t width = 0;
  void recordSent(std::size_t sent, std::size_t total) override {
    width = 5055 * static_cast<std::int64_t>(sent) / static_cast<std::int64_t>(total);
    benchmark::DoNotOptimize(width);
  }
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
    FrontEndLikeListener listener;
    bool stop = false;
    growth.start();
    st.ResumeTiming();
    const std::unique_ptr<UpdateJob> job =
        LoadFirmware({b.platform, state, accepted, {folder.path, {}}, b.clock, {}, &listener});
    const UpdateResult r = runJob(*job, b.clock, [&stop] { return stop; });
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
