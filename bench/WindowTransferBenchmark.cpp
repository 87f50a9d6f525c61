// The transfer as the window runs it: a click of "2. Load Firmware" on an offscreen window, then
// the application's event loop until the window has closed, one report per turn of it, with the
// strip resized and repainted; next to a bare loop that only builds and sends the reports to the
// same kind of board.

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include "BenchSupport.h"
#include "app/frmMain.h"

namespace {

using namespace hidfw;

void BM_WindowLoadFirmware(benchmark::State& st) {
  const auto records = static_cast<std::size_t>(st.range(0));
  bench::ImageFolder folder(records);
  bench::ResidentGrowth growth;
  for (auto _ : st) {
    st.PauseTiming();
    bench::InstantBoard b;
    frmMain window(b.platform, {folder.path, {}}, AcceptedDevices{}, b.clock);
    window.setEnding(WindowEnding::CloseWhenDone);  // timed to the last record, as it was
    window.Load();
    auto* button = window.findChild<QPushButton*>(QStringLiteral("Command2"));
    growth.start();
    st.ResumeTiming();
    button->click();  // starts the transfer; the event loop runs it
    while (window.flowRunning())
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    st.PauseTiming();
    growth.end();
    if (window.isVisible() || b.platform.openHandleCount() != 0)
      st.SkipWithError("the transfer did not finish");
    st.ResumeTiming();
  }
  bench::countTransfer(st, records, growth);
}

using bench::BM_BareLoop;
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
