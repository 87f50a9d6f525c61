#pragma once

// What hidfw-cli says while it updates its boards: the one owner of the JSON events and the
// history, and of the console's lines about many boards, called from every board's thread. On a
// terminal a block of lines, one per board, is redrawn in place (laid out by ProgressBlock to fit
// the terminal); elsewhere each board gets a line per event and per 10 %. The one board of a run
// without --all says its own lines (UpdateProgress): then the report writes no text of its own
// about the board.
// The events, the history lines and the journal's entries are handed to their writers
// (cli/RecordWriter), so that no board's thread waits for them to be written.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/History.h"
#include "cli/Outcome.h"
#include "cli/Progress.h"
#include "cli/ProgressBlock.h"
#include "cli/RecordWriter.h"
#include "device/Clock.h"
#include "device/DeviceState.h"

namespace hidfw::cli {

class StationReport {
 public:
  // What the summary says of every board, the ones left out of its table too.
  struct Tally {
    std::size_t boards = 0, done = 0;
    std::size_t returned = 0;  // boards back that were sent nothing (not counted in `boards`)
    std::map<std::string, std::size_t> results;  // by result word, as the table says it
    void count(const BoardOutcome& outcome);
  };
  // What the report keeps of its boards (a station that runs for days keeps no more than it shows).
  struct Kept {
    std::size_t rows = 0, deferred = 0;
  };
  // The messages said after the block on a terminal kept for it: the latest ones.
  static constexpr std::size_t DeferredKept = 100;

  struct Setup {
    Console& console;
    std::ostream& out;  // the events, with --json
    Clock& clock;
    ProgressStyle style = ProgressStyle::Lines;
    bool boardText = true;  // the lines or block about each board, and the summary table
    bool json = false;
    HistoryFile* history = nullptr;  // with --log
    // With --journal, or standard error the journal; shared with the journal's writer.
    std::shared_ptr<Journal> journal = nullptr;
    Flow flow = Flow::Upgrade;
    Clock::Duration timeout{};  // the wait for a board's restart
    bool stages = false;        // each stage of the wait said as a line too (-v)
    // On a terminal, the rows of boards that ended this long ago are folded (--watch).
    std::optional<Clock::Duration> foldEndedAfter;
    bool slotColumn = false;  // a slots file names the ports: the summary has a SLOT column
    bool check = false;  // check: boards are ready, not done
  };
  explicit StationReport(const Setup& setup);

  // A board about to be updated, known by its slot, port and serial number and with its IDs
  // before (`board`); its row number, for the calls below.
  std::size_t found(const BoardOutcome& board, const std::string& boardLine,
                    const std::string& path);
  // A line about one board (as a note; on a terminal it waits for the end).
  void note(std::size_t row, const std::string& text);
  void loaderSent(std::size_t row);
  // The transfer begins: the board is back (upgrade) or open (load); the image's digest (empty
  // when it could not be taken) and its note are said with its records. `backAfter`: for
  // upgrade, the time from the loader command to the board's return.
  void transferring(std::size_t row, const DeviceState& state, const std::string& image,
                    std::size_t total, const std::string& sha256, const std::string& note,
                    std::optional<Clock::Duration> backAfter = std::nullopt);
  void sent(std::size_t row, std::size_t sent, std::size_t total);
  // The upgrade's wait reached `stage`: the events left, appeared and open-failed.
  void waitStage(std::size_t row, WaitStage stage, const WaitTimeline& timeline,
                 const std::string& openedPath);
  // How it ended: said, sent as an event, appended to the history. A board that was never found
  // (one that cannot be opened) gets a row of its own here.
  void ended(std::size_t row, const BoardOutcome& outcome);
  std::size_t unopened(const BoardOutcome& outcome);
  // Redraws the block on a terminal while no board has news, so that rows due to be folded go;
  // called between two looks for boards, it lets go of what is no longer shown.
  void refresh();
  // The run ended before any board was found (none, several without --board, a stop, ...): said,
  // and sent as a failed event with no board's port or serial number, then the summary with
  // the exit code. Returns once every event was written.
  void refused(ExitCode code, const std::string& what, const std::string& next);
  // The run stops before its summary for a reason said already (the listing failed): sent as a
  // failed event with no board's port or serial number.
  void stopped(ExitCode code, const std::string& what, const std::string& next);
  // The table of the boards `shown` (every board, or the latest ones of a long --watch), the
  // figures of all of them (`all`) and the exit code; ends the block on a terminal. Returns once
  // every event and history line was written.
  void summary(const std::vector<BoardOutcome>& shown, const Tally& all, ExitCode code);
  Kept kept() const;
  // Every history line, event and journal entry handed to the report so far was written (waits
  // until they are, the journal for a bounded time): false once one was lost (the history's disk
  // full, standard output closed, a sink that did not keep up...).
  bool recordsKept();
  // A board back after its job ended (--watch), sent nothing: a row of its own, said (its
  // message), sent as an event and appended to the history, as `board` tells it (its slot, port,
  // serial number and IDs).
  void returned(const BoardOutcome& board, const std::string& boardLine);

 private:
  struct Row {
    std::string slot, port, serial, image;
    std::string state = "checking";
    std::size_t sent = 0, total = 0;
    Clock::Duration transferStartedAt{};
    std::optional<Clock::Duration> endedAt;
    bool failed = false;
    std::size_t lastTenth = 0, lastTwentieth = 0;
    struct Deferred {
      bool error = false;
      std::string what, next;
    };
    std::vector<Deferred> deferred;  // said after the block, on a terminal
  };

  std::string label(const Row& row) const;
  void say(Row& row, const std::string& text);
  void noteOn(Row& row, const std::string& text);  // note(), under the lock
  void event(const Row& row, const char* name, nlohmann::json fields = nlohmann::json::object());
  // The event of a run that ended before any board's job, or whose looking for boards failed.
  void failedEvent(ExitCode code, const std::string& what, const std::string& next);
  void redraw(bool now);
  ProgressBlock::Row blockRow(const Row& row) const;
  void tell(Row& row, const BoardOutcome& outcome);
  Row* rowAt(std::size_t index);
  void forgetFolded(bool everyEnded);
  void defer(Row::Deferred d);

  Setup m_setup;
  Clock::Duration m_start;
  ProgressBlock m_block;
  mutable std::mutex m_mutex;
  // The rows of boards at work and of those that ended lately; a row folded for good goes, and is
  // counted by its state in m_foldedStates.
  std::map<std::size_t, Row> m_rows;
  std::size_t m_nextRow = 0;
  std::vector<std::pair<std::string, std::size_t>> m_foldedStates;
  std::deque<Row::Deferred> m_deferred;  // of rows that went, the latest DeferredKept
  std::size_t m_deferredLeftOut = 0;
  Clock::Duration m_lastDrawAt{};
  RecordWriter m_writer;  // last: it ends, its queue written, before the rest goes
};

}  // namespace hidfw::cli
