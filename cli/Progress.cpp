/*
 * Tells the user how an update goes, on the console. UpdateProgress turns the job's stages into
 * sentences and hands the record counts to a ProgressLine, which decides when a new count is worth
 * showing. The line has to be started before records are reported, since rate and time left are
 * measured from that start. The image announced first is remembered, so that a different one at
 * the transfer is named with its own facts.
 */
#include "cli/Progress.h"

#include <cstdio>

#include "cli/BoardListing.h"
#include "cli/Text.h"
#include "update/FirmwareImage.h"
#include "update/Messages.h"

namespace hidfw::cli {
namespace {

// While the percentage stands still, the line is redrawn at most four times a second, which keeps
// rate and time left fresh.
constexpr Clock::Duration RedrawInterval = std::chrono::milliseconds(250);

// Units are decimal: 12345 gives "12.3 kB/s" and 2500000 gives "2.50 MB/s".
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

// Minutes are not carried into hours: 125 gives "2:05" and 3700 gives "61:40".
std::string minutesText(long long seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

// Rounds down, so 199 of 200 is still 99 and 100 means that every record was sent. An empty total
// counts as complete, which also avoids dividing by zero.
std::size_t percent(std::size_t sent, std::size_t total) {
  return total ? sent * 100 / total : 100;
}

}  // namespace

std::string progressText(std::size_t sent, std::size_t total, Clock::Duration elapsed) {
  char head[64];
  // The percentage is padded to three places, so the text does not shift as it grows from 9 to 10
  // to 100.
  std::snprintf(head, sizeof head, "%3zu%%  %zu/%zu records", percent(sent, total), sent, total);
  std::string text = head;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  // Without a record or any elapsed time there is no rate, and the divisions below would have a
  // zero divisor.
  if (sent == 0 || seconds <= 0.0) return text + "  -- B/s  -:-- left";
  const double recordsPerSecond = static_cast<double>(sent) / seconds;
  // With 500 of 2000 records after 10 s the rate is 50 per second, and the 1500 left take 30 s,
  // shown as "0:30". Adding 0.5 before the cast rounds to the nearest second. `sent` must not
  // exceed `total`, as the difference is unsigned.
  const auto left =
      static_cast<long long>(static_cast<double>(total - sent) / recordsPerSecond + 0.5);
  return text + "  " + rateText(recordsPerSecond * static_cast<double>(ImageRecordSize)) + "  " +
         minutesText(left) + " left";
}

ProgressLine::ProgressLine(Console& console, Clock& clock, ProgressStyle style)
    : m_console(console), m_clock(clock), m_style(style) {}

// Resets all that sent() compares with, so one object can show another transfer. In the Lines
// style nothing is printed yet; the first line comes at 10%.
void ProgressLine::started(std::size_t total) {
  m_started = true;
  m_startedAt = m_clock.now();
  m_lastDrawAt = m_startedAt;
  m_lastShown = 0;
  if (m_style == ProgressStyle::InPlace) m_console.progressInPlace(progressText(0, total, {}));
}

void ProgressLine::sent(std::size_t sent, std::size_t total) {
  // This runs once per record, so the clock is read only when a line may go out.
  const std::size_t shown = percent(sent, total);
  // Here m_lastShown counts tens, not percent: at 37% it becomes 3, and nothing more is printed
  // before 40%. A jump from 9% to 31% gives one line, not three.
  if (m_style == ProgressStyle::Lines) {
    if (shown / 10 <= m_lastShown) return;
    m_lastShown = shown / 10;
    m_console.info(progressText(sent, total, m_clock.now() - m_startedAt));
    return;
  }
  constexpr std::size_t ClockEvery = 16;
  // Most records end here without reading the clock: same percentage, not the last record, and not
  // a sixteenth one.
  if (shown == m_lastShown && sent != total && sent % ClockEvery != 0) return;
  const Clock::Duration now = m_clock.now();
  // A sixteenth record is still held back until the interval has passed. A new percentage or the
  // last record is drawn at once.
  if (shown == m_lastShown && sent != total && now - m_lastDrawAt < RedrawInterval) return;
  m_lastShown = shown;
  m_lastDrawAt = now;
  m_console.progressInPlace(progressText(sent, total, now - m_startedAt));
}

// Runs up to the moment of the call, not to the last record, so it has to be asked for soon after
// the end. Zero when no transfer started.
Clock::Duration ProgressLine::transferTime() const {
  return m_started ? m_clock.now() - m_startedAt : Clock::Duration::zero();
}

UpdateProgress::UpdateProgress(Console& console, Clock& clock, ProgressStyle style, Flow flow,
                               Clock::Duration timeout, const DeviceState& state, bool stages)
    : m_console(console),
      m_flow(flow),
      m_timeout(timeout),
      m_state(state),
      m_stages(stages),
      m_line(console, clock, style) {}

// Without a job it returns before setting the flag, so a later stage tries again; once said, it is
// not repeated.
void UpdateProgress::announceImage() {
  if (m_imageAnnounced || m_job == nullptr) return;
  m_imageAnnounced = true;
  m_announcedImage = m_job->result().imageFacts.path.string();
  m_console.info(imageText());
}

// Needs m_job to be set; both callers check that. The digest is left out while it is not known.
std::string UpdateProgress::imageText() const {
  const ImageFacts& image = m_job->result().imageFacts;
  return "Image: " + printable(image.path.string()) + " (" + recordsText(image.records) +
         (m_sha256.empty() ? "" : ", SHA-256 " + m_sha256) + ")";
}

std::string loaderSentText(Clock::Duration timeout) {
  return "Told the board to restart into its loader; waiting up to " + secondsText(timeout) +
         " for it to come back...";
}

std::string transferText(Flow flow, const DeviceState& state, const std::string& image,
                         const std::string& announced) {
  // In its loader the board may have another product ID, and so get the other image.
  const std::string sending =
      image == announced ? "sending the image..." : "sending " + printable(image) + "...";
  // A load has no return of the board to tell of, so the sentence starts with the sending itself
  // and needs a capital.
  if (flow == Flow::Load) {
    std::string sentence = sending;
    sentence.front() = 'S';
    return sentence;
  }
  const HidAttributes& ids = state.board.attributes();
  return "The board is back as " + printable(state.board.interfacePath()) + " (" +
         idText(ids.vendorId, ids.productId) + "); " + sending;
}

std::string doneText(const UpdateResult& result, Clock::Duration transferTime) {
  std::string text = "Done: the board took " + std::string(result.total == 1 ? "the " : "all ") +
                     recordsText(result.total) + " of " + printable(result.image.string()) +
                     " in " + secondsText(transferTime) + ".";
  // A fact worth knowing although all went well (a board that did not restart, for instance).
  if (!result.message.empty()) text.append(" ").append(printable(result.message));
  return text;
}

void UpdateProgress::announceTransfer() {
  // Without a job the name is empty, which equals an announced name that was never set, and the
  // text falls back to "sending the image...".
  const std::string image = m_job ? m_job->result().imageFacts.path.string() : std::string{};
  m_console.info(transferText(m_flow, m_state, image, m_announcedImage));
  // Another image than the one announced: its records and digest, before its first record.
  if (m_job && image != m_announcedImage) m_console.info(imageText());
}

void UpdateProgress::stageChanged(UpdateStage stage) {
  // Comes before the switch so that the image is named ahead of the first stage's sentence.
  announceImage();
  switch (stage) {
    case UpdateStage::LoaderCommandSent:
      m_console.info(loaderSentText(m_timeout));
      break;
    // Nothing to say: the sentence for the loader command already told of the wait.
    case UpdateStage::WaitingForBoard:
      break;
    case UpdateStage::Transferring:
      // Noted as the transfer begins, when the board may have other IDs than it was found with.
      m_transferredTo = m_state.board.attributes();
      announceTransfer();
      break;
  }
}

void UpdateProgress::found(const std::string& boardLine) {
  m_console.info("Board: " + boardLine);
}

void UpdateProgress::ended(const BoardOutcome& outcome, bool pastEcho) {
  // The progress line is closed before anything else is printed, so that the closing sentences do
  // not land on it.
  m_line.finish();
  if (outcome.code == ExitCode::Success) {
    const std::string back = backText(outcome.result.timeline);
    if (!back.empty()) m_console.info(back);
    m_console.info(doneText(outcome.result, transferTime()));
    return;
  }
  if (outcome.result.status == UpdateStatus::Stopped && pastEcho) m_console.newLine();
  // The outcome holds its message unescaped, so it is escaped here, where it is shown.
  m_console.error(printable(outcome.message), outcome.next);
}

void UpdateProgress::transferStarted(std::size_t totalRecords) { m_line.started(totalRecords); }

void UpdateProgress::waitStageReached(WaitStage stage, const WaitTimeline& timeline) {
  // Another board found is said by the station's report, with or without -v.
  if (m_stages && stage != WaitStage::OtherBoard)
    m_console.info(printable(waitStageText(stage, timeline, m_state.interfacePath)));
}

void UpdateProgress::recordSent(std::size_t sent, std::size_t total) { m_line.sent(sent, total); }

}  // namespace hidfw::cli
