/*
 * Follows boards through a job and reports each step to the console, a JSON event stream, a
 * history and a journal. Each board gets a row by index; the calls for its steps update that row,
 * then print a line, write an event and redraw the block, as the setup asks. The public methods
 * that touch rows take m_mutex, and the private helpers expect it to be held already. Rows of
 * ended boards can be dropped, leaving their state counts and messages for the block and the
 * summary. The summary or a refusal comes last, since both finish the writer.
 */
#include "cli/StationReport.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/Advice.h"
#include "cli/BoardListing.h"
#include "cli/Text.h"
#include "update/Messages.h"

namespace hidfw::cli {
namespace {

// Shortest time between two redraws of the block that were not forced; see redraw().
constexpr Clock::Duration RedrawInterval = std::chrono::milliseconds(250);

// Multiplies before dividing so that integer division does not lose the share: 3 of 8 gives 300 /
// 8 = 37, rounded down. A total of zero counts as complete, 100, which also avoids dividing by
// zero.
std::size_t percentOf(std::size_t sent, std::size_t total) {
  return total ? sent * 100 / total : 100;
}

// The result of a run that ended before any board was found, in one word.
std::string refusalWord(ExitCode code) {
  switch (code) {
    case ExitCode::NoBoard: return "no-board";
    case ExitCode::SeveralBoards: return "several-boards";
    case ExitCode::CannotOpen: return "cannot-open";
    case ExitCode::Interrupted: return "stopped";
    default: return "failed";
  }
}

// A success that is not merely "ready" becomes "done"; a ready board and a failed one keep their
// own resultWord. The tally, the rows, the folded counts and the RESULT column share these words,
// so a change here shows in all of them.
std::string stateWord(const BoardOutcome& outcome) {
  return outcome.code == ExitCode::Success && !outcome.ready ? "done" : outcome.resultWord;
}

}  // namespace

StationReport::StationReport(const Setup& setup)
    : m_setup(setup),
      m_start(setup.clock.now()),
      m_block(setup.foldEndedAfter),
      m_writer(setup.out, setup.history, setup.journal, setup.console) {}

// The first name that is not empty wins: slot, then port, then serial. A board with no slot on
// port "1-2" is labelled "1-2". The text goes through printable() because it ends up on the
// console.
std::string StationReport::label(const Row& row) const {
  return printable(!row.slot.empty() ? row.slot : !row.port.empty() ? row.port : row.serial);
}

// Prints only in the Lines style with board text on, and is silent otherwise. Text that must not
// be lost in the in-place style has to go to row.deferred instead, as noteOn() does.
void StationReport::say(Row& row, const std::string& text) {
  if (m_setup.boardText && m_setup.style == ProgressStyle::Lines)
    m_setup.console.info(label(row) + ": " + text);
}

// Writes one JSON line, or nothing when JSON is off. Time is counted from the construction of the
// report, not from the wall clock.
void StationReport::event(const Row& row, const char* name, nlohmann::json fields) {
  if (!m_setup.json) return;
  nlohmann::json line = {{"schema", JsonSchemaVersion},
                         {"event", name},
                         {"time", secondsJson(m_setup.clock.now() - m_start)}};
  // An unknown name is written as null rather than left out, so these three keys are on every
  // event, also on those about no board, which pass an empty Row.
  line["slot"] = row.slot.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.slot);
  line["port"] = row.port.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.port);
  line["serial"] = row.serial.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.serial);
  // Merged last, so a field given by the caller replaces a common one with the same key.
  line.update(fields);
  m_writer.event(jsonLine(line));
}

// A ready board succeeds too, so it adds to done here, while results keeps it apart from "done"
// under its own word.
void StationReport::Tally::count(const BoardOutcome& outcome) {
  ++boards;
  done += outcome.code == ExitCode::Success;
  ++results[stateWord(outcome)];
}

// Null when the row has been let go. The pointer is good only until that row is erased, so use it
// under the same lock.
StationReport::Row* StationReport::rowAt(std::size_t index) {
  const auto it = m_rows.find(index);
  return it == m_rows.end() ? nullptr : &it->second;
}

// Keeps the newest DeferredKept messages. One more pushes out the oldest, which is then only
// counted, so that summary() can say how many it does not repeat.
void StationReport::defer(Row::Deferred d) {
  m_deferred.push_back(std::move(d));
  if (m_deferred.size() <= DeferredKept) return;
  m_deferred.pop_front();
  ++m_deferredLeftOut;
}

// A station that keeps running lets go of the rows folded for good (of every board that ended,
// `everyEnded`, when no block shows them): counted by their state for the block's folded line,
// their messages kept with the latest.
void StationReport::forgetFolded(bool everyEnded) {
  // With no folding time set, no row is ever dropped and memory grows with the number of boards.
  if (!m_setup.foldEndedAfter) return;
  const Clock::Duration now = m_setup.clock.now();
  for (auto it = m_rows.begin(); it != m_rows.end();) {
    Row& row = it->second;
    // A board still at work has no endedAt and stays even when everyEnded is set; its next step
    // looks the row up with at(), which throws if it is gone. An ended row stays until its age
    // reaches foldEndedAfter: at a setting of 10 s, a row that ended 9 s ago is kept and one that
    // ended 10 s ago goes.
    if (!row.endedAt || (!everyEnded && now - *row.endedAt < *m_setup.foldEndedAfter)) {
      ++it;
      continue;
    }
    const auto same = std::find_if(m_foldedStates.begin(), m_foldedStates.end(),
                                   [&](const auto& s) { return s.first == row.state; });
    if (same == m_foldedStates.end())
      m_foldedStates.emplace_back(row.state, 1);
    else
      ++same->second;
    // The messages must be moved out before the erase, which destroys the row they live in. The
    // erase hands back the next iterator, so the loop does not advance by itself here.
    for (Row::Deferred& d : row.deferred) defer(std::move(d));
    it = m_rows.erase(it);
  }
}

// Counts the messages still held by rows together with those moved to m_deferred; messages already
// pushed out of m_deferred are not included.
StationReport::Kept StationReport::kept() const {
  const std::lock_guard lock(m_mutex);
  Kept k{.rows = m_rows.size(), .deferred = m_deferred.size()};
  for (const auto& [index, row] : m_rows) k.deferred += row.deferred.size();
  return k;
}

std::size_t StationReport::found(const BoardOutcome& board, const std::string& boardLine,
                                 const std::string& path) {
  const std::lock_guard lock(m_mutex);
  // Indexes only go up and are not reused after a row is erased, so an index held by a caller can
  // never come to mean another board.
  const std::size_t index = m_nextRow++;
  Row& row = m_rows[index];
  row.slot = board.slot;
  row.port = board.port;
  row.serial = board.serial;
  say(row, "Board: " + boardLine);
  event(row, "found", {{"path", path}, {"ids", idsJson(board.before)}});
  redraw(true);
  return index;
}

// A note may come after the row was let go, so a missing row is no error here and the text is
// dropped. The methods for a board at work use at() instead.
void StationReport::note(std::size_t index, const std::string& text) {
  const std::lock_guard lock(m_mutex);
  Row* kept = rowAt(index);
  if (kept) noteOn(*kept, text);
}

// Takes one of three ways: without board text the bare text goes to the console at once; in the
// Lines style it gets the board's label; in place it waits in the row until summary() prints it
// below the block.
void StationReport::noteOn(Row& row, const std::string& text) {
  if (!m_setup.boardText)
    m_setup.console.info(text);
  else if (m_setup.style == ProgressStyle::Lines)
    say(row, text);
  else
    row.deferred.push_back({false, label(row) + ": " + text, {}});
}

void StationReport::loaderSent(std::size_t index) {
  const std::lock_guard lock(m_mutex);
  Row& row = m_rows.at(index);  // a board at work keeps its row
  row.state = "restarting";
  say(row, loaderSentText(m_setup.timeout));
  event(row, "loader-command-sent");
  redraw(true);
}

void StationReport::transferring(std::size_t index, const DeviceState& state,
                                 const std::string& image, std::size_t total,
                                 const std::string& sha256, const std::string& note,
                                 std::optional<Clock::Duration> backAfter) {
  const std::lock_guard lock(m_mutex);
  Row& row = m_rows.at(index);  // a board at work keeps its row
  row.state = "sending";
  row.total = total;
  // Start of the clock for the elapsed time in progress and done lines and for the block's records
  // per second.
  row.transferStartedAt = m_setup.clock.now();
  // Passes both the image now sent and the one this row had before; on the first transfer, with
  // none before, both are the same. It must therefore run before row.image is overwritten below.
  say(row, transferText(m_setup.flow, state, image, row.image.empty() ? image : row.image));
  say(row, "Image: " + printable(image) + " (" + recordsText(total) +
               (sha256.empty() ? "" : ", SHA-256 " + sha256) + ")");
  row.image = image;
  if (m_setup.flow == Flow::Upgrade)
    event(row, "back", {{"path", state.board.interfacePath()},
                        {"ids", idsJson(state.board.attributes())},
                        {"after", backAfter ? secondsJson(*backAfter) : nlohmann::json(nullptr)}});
  event(row, "sending",
        {{"image", image},
         {"imageSha256", sha256.empty() ? nlohmann::json(nullptr) : nlohmann::json(sha256)},
         {"totalRecords", total},
         {"note", note.empty() ? nlohmann::json(nullptr) : nlohmann::json(note)}});
  redraw(true);
}

// Console text passes through printable(), while the events carry paths, serials and messages as
// they are. A time that was not recorded is written as zero.
void StationReport::waitStage(std::size_t index, WaitStage stage, const WaitTimeline& t,
                              const std::string& openedPath) {
  const std::lock_guard lock(m_mutex);
  Row& row = m_rows.at(index);  // a board at work keeps its row
  // Another board found is said with or without -v: nothing is sent to it.
  if (stage == WaitStage::OtherBoard)
    noteOn(row, printable(waitStageText(stage, t, openedPath)));
  else if (m_setup.stages)
    say(row, printable(waitStageText(stage, t, openedPath)));
  switch (stage) {
    case WaitStage::Left:
      event(row, "left", {{"after", secondsJson(t.left.value_or(Clock::Duration{}))},
                          {"by", t.leftByNotice ? "notice" : "look"}});
      break;
    case WaitStage::Appeared:
      event(row, "appeared",
            {{"after", secondsJson(t.appeared.value_or(Clock::Duration{}))},
             {"path", t.appearedAs.path},
             {"ids", idsJson(HidAttributes{t.appearedAs.vendorId, t.appearedAs.productId,
                                           t.appearedAs.versionNumber})},
             {"accepted", t.appearedAccepted}});
      break;
    case WaitStage::OpenFailed:
      event(row, "open-failed",
            {{"after", secondsJson(t.openFailed.value_or(Clock::Duration{}))},
             {"error", toString(t.openFailure.error)},
             {"message", t.openFailure.describe()}});
      break;
    case WaitStage::OtherBoard:
      event(row, "other-board",
            {{"after", secondsJson(t.otherBoard.value_or(Clock::Duration{}))},
             {"path", t.otherBoardAs.path},
             {"ids", idsJson(HidAttributes{t.otherBoardAs.vendorId, t.otherBoardAs.productId,
                                           t.otherBoardAs.versionNumber})},
             {"otherSerial", t.otherBoardSerial}});
      break;
    case WaitStage::Opened:
    case WaitStage::FirstRecord:
      break;  // the events back and progress say them
  }
}

void StationReport::sent(std::size_t index, std::size_t sent, std::size_t total) {
  const std::lock_guard lock(m_mutex);
  Row& row = m_rows.at(index);  // a board at work keeps its row
  row.sent = sent;
  row.total = total;
  const std::size_t percent = percentOf(sent, total);
  // One event for each new step of 5 percent: 37 gives 7 and 39 gives 7 again, so the next event
  // comes at 40, which gives 8. A jump over several steps makes a single event.
  if (percent / 5 > row.lastTwentieth) {
    row.lastTwentieth = percent / 5;
    event(row, "progress", {{"records", sent}, {"totalRecords", total}, {"percent", percent}});
  }
  if (m_setup.style == ProgressStyle::Lines) {
    // Console lines come in steps of 10 percent. Returning early skips nothing else, because
    // redraw() does nothing in the Lines style.
    if (percent / 10 <= row.lastTenth) return;
    row.lastTenth = percent / 10;
    say(row, progressText(sent, total, m_setup.clock.now() - row.transferStartedAt));
    return;
  }
  // The last record forces a redraw, so the block shows the full count even if it was drawn a
  // moment ago.
  redraw(sent == total);
}

// Common end of a job for ended() and unopened(). The row's state, end time and failure are set
// first, because the forced redraw at the end shows them.
void StationReport::tell(Row& row, const BoardOutcome& outcome) {
  row.state = stateWord(outcome);
  row.endedAt = m_setup.clock.now();
  row.failed = outcome.code != ExitCode::Success;
  const nlohmann::json facts = outcomeJson(outcome);
  event(row, outcome.ready ? "ready" : outcome.code == ExitCode::Success ? "done" : "failed", facts);
  if (!m_setup.boardText) {
    // The one board's own lines said it.
  } else if (outcome.ready) {
    say(row, printable(outcome.message));
  } else if (outcome.code == ExitCode::Success) {
    say(row, doneText(outcome.result, m_setup.clock.now() - row.transferStartedAt));
  } else {
    // A board stopped gets one line: the command that finishes it follows the summary.
    const std::optional<std::string> stopped = stoppedLine(outcome);
    // A stopped board's entry carries no next command; any other failure carries outcome.next. In
    // place, the entry is held as an error until the summary.
    Row::Deferred said{true, label(row) + ": " + stopped.value_or(printable(outcome.message)),
                       stopped ? std::string{} : outcome.next};
    if (m_setup.style == ProgressStyle::Lines)
      m_setup.console.error(said.what, said.next);
    else
      row.deferred.push_back(std::move(said));
  }
  if (m_setup.history) m_writer.historyLine(historyLine(outcome, m_setup.flow));
  if (m_setup.journal) m_writer.journalEntry(journalEntry(outcome, m_setup.flow));
  redraw(true);
}

void StationReport::ended(std::size_t index, const BoardOutcome& outcome) {
  const std::lock_guard lock(m_mutex);
  // The end time set by tell() is what the folding below measures from, so a board that just ended
  // normally stays for the whole foldEndedAfter.
  tell(m_rows.at(index), outcome);
  forgetFolded(false);
}

// For a board that ended without a call to found(): it gets its row and its outcome in one step,
// and no "found" event is written for it.
std::size_t StationReport::unopened(const BoardOutcome& outcome) {
  const std::lock_guard lock(m_mutex);
  const std::size_t index = m_nextRow++;
  Row& row = m_rows[index];
  row.slot = outcome.slot;
  row.port = outcome.port;
  row.serial = outcome.serial;
  tell(row, outcome);
  return index;
}

// Ends a run that has no boards to sum up: the error, a "failed" event, then a "summary" event
// with an empty list, so a reader of the stream still gets its closing event. It finishes the
// writer, so it stands in place of summary().
void StationReport::refused(ExitCode code, const std::string& what, const std::string& next) {
  const std::lock_guard lock(m_mutex);
  m_setup.console.error(what, next);
  failedEvent(code, what, next);
  event(Row{}, "summary",
        {{"boards", nlohmann::json::array()}, {"exitCode", static_cast<int>(code)}});
  m_writer.finish();
}

// Writes the event only. Nothing is printed and the writer stays open, so summary() can still
// follow.
void StationReport::stopped(ExitCode code, const std::string& what, const std::string& next) {
  const std::lock_guard lock(m_mutex);
  failedEvent(code, what, next);
}

void StationReport::failedEvent(ExitCode code, const std::string& what, const std::string& next) {
  event(Row{}, "failed",
        {{"result", refusalWord(code)},
         {"exitCode", static_cast<int>(code)},
         {"message", what},
         {"next", next.empty() ? nlohmann::json(nullptr) : nlohmann::json(next)}});
}

ProgressBlock::Row StationReport::blockRow(const Row& row) const {
  // The block's port field carries the label, so a board with a slot shows its slot there.
  ProgressBlock::Row shown{.port = label(row),
                           .serial = printable(row.serial),
                           .state = row.state,
                           .sent = row.sent,
                           .total = row.total,
                           .endedAt = row.endedAt,
                           .failed = row.failed};
  const double seconds =
      std::chrono::duration<double>(m_setup.clock.now() - row.transferStartedAt).count();
  // An average since the transfer began, given only while sending: 600 records after 4 s is 150
  // per second. The check on seconds avoids a division by zero right at the start.
  if (row.state == "sending" && row.sent > 0 && seconds > 0)
    shown.recordsPerSecond = static_cast<double>(row.sent) / seconds;
  return shown;
}

void StationReport::redraw(bool now) {
  if (!m_setup.boardText || m_setup.style != ProgressStyle::InPlace) return;
  const Clock::Duration at = m_setup.clock.now();
  // Unforced calls are held to RedrawInterval: after a draw at 1000 ms, a call at 1200 ms is
  // skipped and one at 1250 ms draws. Changes of state pass true, so they show at once.
  if (!now && at - m_lastDrawAt < RedrawInterval) return;
  m_lastDrawAt = at;
  std::vector<ProgressBlock::Row> rows;
  for (const auto& [index, row] : m_rows) rows.push_back(blockRow(row));
  // The folded states go along with the rows, so boards whose rows were erased still count in the
  // block.
  m_setup.console.progressBlock(
      m_block.lines(rows, m_setup.console.terminalSize(), at, m_foldedStates));
}

void StationReport::refresh() {
  const std::lock_guard lock(m_mutex);
  // Between two looks no note is due for a board that ended.
  forgetFolded(!m_setup.boardText || m_setup.style != ProgressStyle::InPlace);
  redraw(false);
}

void StationReport::summary(const std::vector<BoardOutcome>& outcomes, const Tally& all,
                            ExitCode code) {
  const std::lock_guard lock(m_mutex);
  // The block is brought to its final state before anything is printed after it.
  redraw(true);
  const auto sayDeferred = [&](const Row::Deferred& d) {
    d.error ? m_setup.console.error(d.what, d.next) : m_setup.console.info(d.what);
  };
  // Oldest first: the count of messages pushed out, then those of rows let go, then those of the
  // rows still held.
  if (m_deferredLeftOut)
    m_setup.console.info(std::to_string(m_deferredLeftOut) +
                         " earlier messages about boards are not repeated here.");
  for (const Row::Deferred& d : m_deferred) sayDeferred(d);
  for (const auto& [index, row] : m_rows)
    for (const Row::Deferred& d : row.deferred) sayDeferred(d);
  std::vector<std::vector<std::string>> rows = {
      {"SLOT", "PORT", "SERIAL", "BEFORE", "AFTER", "IMAGE", "RECORDS", "SECONDS", "RESULT"}};
  nlohmann::json boards = nlohmann::json::array();
  for (const BoardOutcome& o : outcomes) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  std::chrono::duration<double>(o.duration).count());
    rows.push_back({o.slot.empty() ? "-" : printable(o.slot),
                    o.port.empty() ? "-" : printable(o.port),
                    o.serial.empty() ? "-" : printable(o.serial), idsText(o.before),
                    idsText(o.after),
                    o.result.image.empty() ? "-" : printable(o.result.image.filename().string()),
                    std::to_string(o.result.sent) + "/" + std::to_string(o.result.total), seconds,
                    stateWord(o)});
    boards.push_back(outcomeJson(o));
  }
  // SLOT is the first cell of the header and of each board's line, so erasing the first cell
  // everywhere keeps the columns matched. A column put in front of it would be the one removed.
  if (!m_setup.slotColumn)
    for (std::vector<std::string>& cells : rows) cells.erase(cells.begin());
  std::string table = columnsText(rows);
  // Each part added below brings its own leading newline, so the last character of the column text
  // is dropped. The header row keeps rows from being empty.
  table.pop_back();
  // The tally covers the whole run, while outcomes may hold only the latest boards: 500 counted
  // with 100 listed leaves 400. The min keeps the unsigned subtraction from wrapping if the list
  // is the longer one.
  const std::size_t leftOut = all.boards - std::min(all.boards, outcomes.size());
  if (leftOut) {
    // Every board counted, by its result, though the table shows the latest only.
    table += "\nThe table shows the last " + std::to_string(outcomes.size()) + " of " +
             std::to_string(all.boards) + " boards; all of them:";
    bool first = true;
    for (const auto& [word, n] : all.results) {
      table += (first ? " " : ", ") + std::to_string(n) + " " + word;
      first = false;
    }
    table += ".";
  }
  for (const std::string& line : finishingLines(outcomes)) table += "\n" + line;
  // The headline uses the tally, so it stays right when the table is cut short. Boards that came
  // back are counted apart, in a sentence that appears only when there are some.
  if (m_setup.boardText)
    m_setup.console.info("Summary: " + std::to_string(all.done) + " of " +
                       std::to_string(all.boards) + (all.boards == 1 ? " board" : " boards") +
                       (m_setup.check ? " ready; nothing was sent." : " done.") +
                       (all.returned ? " " + std::to_string(all.returned) +
                                           (all.returned == 1 ? " board was" : " boards were") +
                                           " back after their job ended and sent nothing."
                                     : std::string{}) +
                       "\n" + table);
  if (m_setup.json) {
    const Row none;
    nlohmann::json fields = {{"boards", boards},
                             {"returned", all.returned},
                             {"exitCode", static_cast<int>(code)}};
    // These two keys appear only when boards is incomplete; a reader can take their absence to
    // mean that every counted board is listed.
    if (leftOut) {
      fields["boardsLeftOut"] = leftOut;
      fields["results"] = all.results;
    }
    event(none, "summary", fields);
  }
  // Must stay after the summary event, the last line given to the writer here.
  m_writer.finish();
}

bool StationReport::recordsKept() { return m_writer.settle(); }

// Gives a board that came back after its job a new row that is already ended, so it folds like the
// others. The state is resultWord itself, since stateWord() would turn a success that is not ready
// into "done". A history line is written but no journal entry.
void StationReport::returned(const BoardOutcome& board, const std::string& boardLine) {
  const std::lock_guard lock(m_mutex);
  Row& row = m_rows[m_nextRow++];
  row.slot = board.slot;
  row.port = board.port;
  row.serial = board.serial;
  row.state = board.resultWord;
  row.endedAt = m_setup.clock.now();
  say(row, "Board: " + boardLine);
  const std::string text = printable(board.message);
  if (m_setup.style == ProgressStyle::Lines)
    say(row, text);
  else
    row.deferred.push_back({false, label(row) + ": " + text, {}});
  event(row, "returned", {{"message", board.message}, {"ids", idsJson(board.before)}});
  if (m_setup.history) m_writer.historyLine(historyLine(board, m_setup.flow));
  // Old rows are let go before the redraw, so the block drawn next already counts them as folded.
  forgetFolded(false);
  redraw(true);
}

}  // namespace hidfw::cli
