#pragma once

// How hidfw-cli follows an update: the image it checked, the stages, and the progress line.

#include <cstddef>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "update/JobListener.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {

enum class ProgressStyle {
  InPlace,  // one line redrawn with '\r' (standard error is a terminal)
  Lines,    // a plain line at every 10 % (a log file, a pipe)
};

// "  45%  900/2000 records  36.0 kB/s  0:03 left"; the rate and the time left are shown once
// some time has passed.
std::string progressText(std::size_t sent, std::size_t total, Clock::Duration elapsed);

// The progress of the transfer, in the style chosen.
class ProgressLine {
 public:
  ProgressLine(Console& console, Clock& clock, ProgressStyle style);

  void started(std::size_t total);
  void sent(std::size_t sent, std::size_t total);
  // Ends the in-place line, if one is showing.
  void finish() { m_console.endProgress(); }
  // Time since the transfer started (zero when it did not).
  Clock::Duration transferTime() const;

 private:
  Console& m_console;
  Clock& m_clock;
  ProgressStyle m_style;
  bool m_started = false;
  Clock::Duration m_startedAt{};
  Clock::Duration m_lastDrawAt{};
  std::size_t m_lastShown = 0;  // percent (in place) or tenth (lines) last shown
};

// What the user sees while a job runs: the image once the job checked it, a line per stage, and
// the progress line.
class UpdateProgress final : public JobListener {
 public:
  // `state` is the board the job works on; `timeout` the wait for its restart.
  UpdateProgress(Console& console, Clock& clock, ProgressStyle style, Flow flow,
                 Clock::Duration timeout, const DeviceState& state);

  // The job whose result names the image; set before it is first stepped.
  void follow(const UpdateJob& job) { m_job = &job; }

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;

  void finish() { m_line.finish(); }
  Clock::Duration transferTime() const { return m_line.transferTime(); }

 private:
  // The first word from a job comes once its checks passed: the image it will send is known.
  void announceImage();
  void announceTransfer();

  Console& m_console;
  Flow m_flow;
  Clock::Duration m_timeout;
  const DeviceState& m_state;
  const UpdateJob* m_job = nullptr;
  ProgressLine m_line;
  std::string m_announcedImage;
  bool m_imageAnnounced = false;
};

}  // namespace hidfw::cli
