#pragma once

// How hidfw-cli follows an update: the image it checked, the stages, and the progress line.

#include <cstddef>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/Outcome.h"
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

// "Told the board to restart into its loader; waiting up to 30 s for it to come back..."
std::string loaderSentText(Clock::Duration timeout);

// "The board is back as /dev/hidraw4 (1209:0001); sending the image..." (for load: "Sending the
// image..."); the image is named when it is not the one announced before.
std::string transferText(Flow flow, const DeviceState& state, const std::string& image,
                         const std::string& announced);

// "Done: the board took all 2000 records of IMAGE in 2.0 s.", and the job's note if it has one.
std::string doneText(const UpdateResult& result, Clock::Duration transferTime);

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

// What the user sees of an update of one board: the board chosen, the image once the job checked
// it, a line per stage, the progress line, and how it ended.
class UpdateProgress final : public JobListener {
 public:
  // `state` is the board the job works on; `timeout` the wait for its restart.
  // With `stages`, each stage of the upgrade's wait is said as it is reached (-v).
  UpdateProgress(Console& console, Clock& clock, ProgressStyle style, Flow flow,
                 Clock::Duration timeout, const DeviceState& state, bool stages = false);

  // "Board: " and the board in one line.
  void found(const std::string& boardLine);
  // "Done: ..." or what went wrong and what to do next; `pastEcho` ends the line of the ^C a
  // terminal echoed first.
  void ended(const BoardOutcome& outcome, bool pastEcho);

  // The job whose result names the image; set before it is first stepped.
  void follow(const UpdateJob& job) { m_job = &job; }
  // The SHA-256 of the image it will send, said with the image.
  void digest(std::string sha256) { m_sha256 = std::move(sha256); }

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  void waitStageReached(WaitStage stage, const WaitTimeline& timeline) override;

  void finish() { m_line.finish(); }
  Clock::Duration transferTime() const { return m_line.transferTime(); }
  // The board's IDs as its transfer began (after its restart, for upgrade); nullopt before.
  const std::optional<HidAttributes>& transferredTo() const { return m_transferredTo; }

 private:
  // The first word from a job comes once its checks passed: the image it will send is known.
  void announceImage();
  void announceTransfer();
  // "Image: ..." with the job's image, its records and the digest given.
  std::string imageText() const;

  Console& m_console;
  Flow m_flow;
  Clock::Duration m_timeout;
  const DeviceState& m_state;
  bool m_stages;
  const UpdateJob* m_job = nullptr;
  ProgressLine m_line;
  std::string m_announcedImage;
  std::string m_sha256;
  bool m_imageAnnounced = false;
  std::optional<HidAttributes> m_transferredTo;
};

}  // namespace hidfw::cli
