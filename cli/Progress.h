#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cli/Console.h"
#include "device/Clock.h"
#include "update/UpdateObserver.h"

namespace hidfw::cli {

enum class ProgressStyle {
  InPlace,  // one line redrawn with '\r' (standard error is a terminal)
  Lines,    // a plain line at every 10 % (a log file, a pipe)
};

// "  45%  900/2000 records  36.0 kB/s  0:03 left"; the rate and the time left are shown once
// some time has passed.
std::string progressText(std::size_t sent, std::size_t total, Clock::Duration elapsed);

// How hidfw-cli follows an update: the progress, the stages, and Ctrl-C.
class CliObserver final : public UpdateObserver {
 public:
  CliObserver(Console& console, Clock& clock, ProgressStyle style,
              std::function<bool()> interruptRequested, std::function<void(UpdateStage)> onStage);

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t totalRecords) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  bool stopRequested() override;
  // Sleeps in short slices and returns early once a stop was asked for.
  void pause(Clock& clock, Clock::Duration d) override;

  // Ends the in-place line, if one is showing.
  void finish() { m_console.endProgress(); }
  // Time since the transfer started (zero when it did not).
  Clock::Duration transferTime() const;

 private:
  Console& m_console;
  Clock& m_clock;
  ProgressStyle m_style;
  std::function<bool()> m_interruptRequested;
  std::function<void(UpdateStage)> m_onStage;
  bool m_started = false;
  Clock::Duration m_startedAt{};
  Clock::Duration m_lastDrawAt{};
  std::size_t m_lastShown = 0;  // percent (in place) or tenth (lines) last shown
};

}  // namespace hidfw::cli
