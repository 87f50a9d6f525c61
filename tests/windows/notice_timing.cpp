// How soon the system says that a board is back, against how soon SetupAPI lists it: a
// measurement, run under Wine in the end-to-end guest (README, "Windows"), not a test.
//
//   notice_timing ROUNDS [quiet]
//
// Each round takes the one board of the accepted vendor that is listed, sends it the loader
// command, and notes in milliseconds since the command went out: every notice of the system
// (a removal, then an arrival), the first listing without the old interface, the first listing
// that holds the board again (under another path, or under any once the old one was gone; looked
// at every 5 ms), and that board's first open.
// With "quiet" nothing is listed until the second notice, so that the looks take nothing from the
// system meanwhile (a guest has one processor), and "gone" is not measured. One line a round:
//   round 1: command 3.1 notice 12.0 notice 402.7 gone 14.2 listed 1641.3 opened 1650.0
// A figure that did not come within 10 s is "-".

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/WindowsDeviceNotices.h"
#include "os/WindowsHidPlatform.h"
#include "hidfw/BuildConfig.h"
#include "update/UpdateJob.h"

namespace {

using namespace hidfw;
using Steady = std::chrono::steady_clock;

std::optional<HidInterfaceInfo> theBoard(HidPlatform& platform, const std::string& notPath) {
  std::vector<HidInterfaceInfo> listed;
  if (!platform.listInterfaces(listed).ok()) return std::nullopt;
  for (const HidInterfaceInfo& i : listed)
    if (i.vendorId == config::AcceptedVendorId && !sameInterfacePath(i.path, notPath)) return i;
  return std::nullopt;
}

bool listed(HidPlatform& platform, const std::string& path) {
  std::vector<HidInterfaceInfo> interfaces;
  if (!platform.listInterfaces(interfaces).ok()) return true;
  for (const HidInterfaceInfo& i : interfaces)
    if (sameInterfacePath(i.path, path)) return true;
  return false;
}

std::string shown(const std::optional<double>& ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *ms);
  return text;
}

bool round(HidPlatform& platform, WindowsDeviceNotices& notices, int number, bool quiet) {
  const std::optional<HidInterfaceInfo> board = theBoard(platform, {});
  if (!board) {
    std::fprintf(stderr, "round %d: no board listed\n", number);
    return false;
  }
  std::unique_ptr<HidDevice> device;
  std::uint16_t length = 0;
  if (!platform.open(board->path, OpenMode::Blocking, device).ok() ||
      !device->getFeatureReportLength(length).ok() || length < MinLoaderReportLength) {
    std::fprintf(stderr, "round %d: the board could not be opened\n", number);
    return false;
  }
  const std::vector<std::uint8_t> command = buildLoaderReport(length, config::LoaderSignature);
  std::uint64_t seen = notices.count();
  const Steady::time_point sent = Steady::now();
  device->sendFeatureReport(command);  // the board may leave before it answers
  const auto since = [&] {
    return std::chrono::duration<double, std::milli>(Steady::now() - sent).count();
  };
  const double answered = since();
  device.reset();

  std::vector<double> noticed;
  std::optional<double> gone, back, opened;
  while (since() < 10000 && (!opened || noticed.size() < 2)) {
    const std::uint64_t now = notices.waitPast(seen, std::chrono::milliseconds(5));
    for (; seen < now; ++seen) noticed.push_back(since());
    if (quiet && noticed.size() < 2) continue;
    if (!gone && !quiet && !listed(platform, board->path)) gone = since();
    if (!back) {
      // Under another path, or under any once the old one was gone.
      if (const auto returned =
              theBoard(platform, gone || quiet ? std::string() : board->path)) {
        back = since();
        std::unique_ptr<HidDevice> reopened;
        if (platform.open(returned->path, OpenMode::Blocking, reopened).ok()) opened = since();
      }
    }
  }
  std::string line = "round " + std::to_string(number) + ": command " + shown(answered);
  for (const double n : noticed) line += " notice " + shown(n);
  line += " gone " + shown(gone) + " listed " + shown(back) + " opened " + shown(opened);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return back.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  const bool quiet = argc > 2 && std::string(argv[2]) == "quiet";
  const auto platform = makeWindowsHidPlatform();
  const auto notices = WindowsDeviceNotices::start();
  if (!notices) {
    std::fprintf(stderr, "the system gives no device notices here\n");
    return 1;
  }
  for (int k = 1; k <= rounds; ++k) {
    if (!round(*platform, *notices, k, quiet)) return 1;
    // The board's new interface settles before it is told again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return 0;
}
