#pragma once

// Shared fixtures for the core tests: a simulated bus on a manual clock, image files in a private
// temporary folder, a listener that records what a front end would have been told, and the jobs
// made and run by the loop the command line runs (update/RunJob.h).


#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/Discovery.h"
#include "os/SimulationFolder.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/RunJob.h"
#include "update/UpdateJob.h"

namespace hidfw::test {

class TempFolder {
 public:
  TempFolder()
      : m_path(sim::makeUniqueFolder(std::filesystem::temp_directory_path(), "hidfw-test-")) {}
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }

  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto p = m_path / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path m_path;
};

inline std::vector<std::uint8_t> bytesOfSize(std::size_t size, std::uint8_t seed = 1) {
  auto bytes = sim::sampleImageBytes(size / ImageRecordSize + 1, seed);
  bytes.resize(size);
  return bytes;
}

struct RecordingListener : JobListener {
  std::vector<UpdateStage> stages;
  std::vector<std::size_t> started;
  std::vector<std::pair<std::size_t, std::size_t>> progress;
  std::vector<std::uint8_t> imageRead;  // every byte given to imageBytes(), joined
  std::function<void()> onRecord = [] {};  // after every report the board took

  void stageChanged(UpdateStage s) override { stages.push_back(s); }
  void transferStarted(std::size_t total) override { started.push_back(total); }
  void recordSent(std::size_t sent, std::size_t total) override {
    progress.emplace_back(sent, total);
    onRecord();
  }
  std::vector<std::pair<WaitStage, WaitTimeline>> waitStages;
  void waitStageReached(WaitStage stage, const WaitTimeline& t) override {
    waitStages.emplace_back(stage, t);
  }
  void imageBytes(const std::uint8_t* bytes, std::size_t size) override {
    imageRead.insert(imageRead.end(), bytes, bytes + size);
  }
};

// Makes the job `flow` names from `request` and runs it to its end in the production loop.
inline UpdateResult runUpdate(UpdateFlow flow, const JobRequest& request,
                              const StopCheck& stop = {}) {
  const std::unique_ptr<UpdateJob> job = makeJob(flow, request);
  return runJob(*job, request.clock, stop);
}

// When the first device was closed (the upgrade's loader command closes the board), and the times
// of the listings after it, measured from it: a listing's time is when it ended.
inline Clock::Duration firstCloseAt(const sim::SimulatedPlatform& platform) {
  for (const auto& c : platform.calls())
    if (c.kind == sim::CallKind::Close) return c.at;
  return {};
}
inline std::vector<Clock::Duration> listingsAfterClose(const sim::SimulatedPlatform& platform) {
  const Clock::Duration closedAt = firstCloseAt(platform);
  std::vector<Clock::Duration> out;
  for (const auto& c : platform.calls())
    if (c.kind == sim::CallKind::List && c.at > closedAt) out.push_back(c.at - closedAt);
  return out;
}

// One simulated bus, a board on it, and the device state a front end would hold.
class BoardFixture {
 public:
  ManualClock clock;
  sim::SimulatedPlatform platform{clock};
  DeviceState state;
  AcceptedDevices accepted;
  TempFolder images;
  RecordingListener listener;
  StopCheck stop;  // asked by load() and upgrade() before every step and during a wait

  ImageChoice choice() const { return {images.path(), {}}; }
  JobRequest request(const UpgradeOptions& options = {}) {
    return {platform, state, accepted, choice(), clock, options, &listener};
  }

  // A board that takes each report at once, found and opened as at start-up.
  sim::SimulatedBoard& addOpenBoard(sim::BoardConfig config = {}) {
    config.reportLatency = {};
    auto& board = platform.addBoard(std::move(config));
    discover();
    return board;
  }
  bool discover() { return FindTheHid(platform, state, accepted); }

  UpdateResult load() { return runUpdate(UpdateFlow::Load, request(), stop); }
  UpdateResult upgrade(const UpgradeOptions& options = {}) {
    return runUpdate(UpdateFlow::Upgrade, request(options), stop);
  }

  // Steps `job` on the manual clock (a wait moves the clock to its time) until `until` holds or
  // the job has ended; returns the last step taken.
  Step stepUntil(UpdateJob& job, const std::function<bool()>& until) {
    Step last;
    while (!until() && !job.ended()) {
      last = job.step();
      if (last.next == Step::Next::WaitUntil && last.at > clock.now())
        clock.advance(last.at - clock.now());
    }
    return last;
  }

  // Every device that was opened has been closed exactly once, and none was used once its board
  // had left the bus.
  ::testing::AssertionResult eachHandleClosedOnce() const {
    std::map<sim::HandleId, int> closes;
    for (const auto& c : platform.calls()) {
      if (c.kind == sim::CallKind::Open && c.ok) closes.emplace(c.handle, 0);
      if (c.kind == sim::CallKind::Close) ++closes[c.handle];
    }
    for (const auto& [handle, count] : closes)
      if (count != 1)
        return ::testing::AssertionFailure() << "handle " << handle << " closed " << count << " times";
    if (platform.staleHandleUses() != 0)
      return ::testing::AssertionFailure()
             << platform.staleHandleUses() << " uses of a device whose board had left the bus";
    return ::testing::AssertionSuccess();
  }

  // The feature reports a board received, as written.
  static std::vector<std::vector<std::uint8_t>> reportsOf(const sim::SimulatedBoard& b) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : b.reports()) out.push_back(r.bytes);
    return out;
  }
};

}  // namespace hidfw::test
