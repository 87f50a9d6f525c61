#include "cli/Progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "update/FirmwareImage.h"

namespace hidfw::cli {
namespace {

constexpr Clock::Duration PauseSlice = std::chrono::milliseconds(50);
constexpr Clock::Duration RedrawInterval = std::chrono::milliseconds(250);

std::string rateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond < 1000.0)
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  else if (bytesPerSecond < 1e6)
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f MB/s", bytesPerSecond / 1e6);
  return text;
}

std::string minutesText(long long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::size_t percent(std::size_t sent, std::size_t total) {
  return total ? sent * 100 / total : 100;
}

}  // namespace

std::string progressText(std::size_t sent, std::size_t total, Clock::Duration elapsed) {
  char head[64];
  std::snprintf(head, sizeof head, "%3zu%%  %zu/%zu records", percent(sent, total), sent, total);
  std::string text = head;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (sent == 0 || seconds <= 0.0) return text + "  -- B/s  -:-- left";
  const double recordsPerSecond = static_cast<double>(sent) / seconds;
  const auto left =
      static_cast<long long>(static_cast<double>(total - sent) / recordsPerSecond + 0.5);
  return text + "  " + rateText(recordsPerSecond * static_cast<double>(ImageRecordSize)) + "  " +
         minutesText(left) + " left";
}

CliObserver::CliObserver(Console& console, Clock& clock, ProgressStyle style,
                         std::function<bool()> interruptRequested,
                         std::function<void(UpdateStage)> onStage)
    : m_console(console),
      m_clock(clock),
      m_style(style),
      m_interruptRequested(std::move(interruptRequested)),
      m_onStage(std::move(onStage)) {}

void CliObserver::stageChanged(UpdateStage stage) {
  if (m_onStage) m_onStage(stage);
}

void CliObserver::transferStarted(std::size_t totalRecords) {
  m_started = true;
  m_startedAt = m_clock.now();
  m_lastDrawAt = m_startedAt;
  m_lastShown = 0;
  if (m_style == ProgressStyle::InPlace)
    m_console.progressInPlace(progressText(0, totalRecords, {}));
}

void CliObserver::recordSent(std::size_t sent, std::size_t total) {
  // This runs once per record, so the clock is read only when a line may go out.
  const std::size_t shown = percent(sent, total);
  if (m_style == ProgressStyle::Lines) {
    if (shown / 10 <= m_lastShown) return;
    m_lastShown = shown / 10;
    m_console.info(progressText(sent, total, m_clock.now() - m_startedAt));
    return;
  }
  constexpr std::size_t ClockEvery = 16;
  if (shown == m_lastShown && sent != total && sent % ClockEvery != 0) return;
  const Clock::Duration now = m_clock.now();
  if (shown == m_lastShown && sent != total && now - m_lastDrawAt < RedrawInterval) return;
  m_lastShown = shown;
  m_lastDrawAt = now;
  m_console.progressInPlace(progressText(sent, total, now - m_startedAt));
}

bool CliObserver::stopRequested() { return m_interruptRequested && m_interruptRequested(); }

void CliObserver::pause(Clock& clock, Clock::Duration d) {
  while (d > Clock::Duration::zero() && !stopRequested()) {
    const Clock::Duration slice = std::min(d, PauseSlice);
    clock.sleepFor(slice);
    d -= slice;
  }
}

Clock::Duration CliObserver::transferTime() const {
  return m_started ? m_clock.now() - m_startedAt : Clock::Duration::zero();
}

}  // namespace hidfw::cli
