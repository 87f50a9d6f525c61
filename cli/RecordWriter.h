#pragma once

// The writers of the history lines (with --log), the JSON events (standard output, with --json)
// and the journal's entries (--journal) of a run over many boards. The boards' threads only
// queue what they have to say; each sink has a queue and a thread of its own (cli/RecordQueue.h),
// so that no board's transfer waits for a disk, a reader of standard output or the journal, and
// no sink waits for another: the history is never held back by standard output or the journal.
// A queue holds at most `RecordBounds::queued` records; those that come while it is full are lost,
// said once at the end with their count. Where the system gives a sink no thread, its records are
// written by the thread that hands them over.

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "cli/Console.h"
#include "cli/History.h"
#include "cli/Journal.h"
#include "cli/RecordQueue.h"

namespace hidfw::cli {

struct RecordBounds {
  // The records each sink's queue holds at most.
  std::size_t queued = 4096;
  // How long the end of the run waits for the journal to take what it was given.
  std::chrono::milliseconds journalEndWait{5000};
};

class RecordWriter {
 public:
  // `history` (--log) and `journal` (--journal) may be null; `history` and `out` must outlive the
  // writer. The journal is shared with its writer's thread, which the end may leave behind.
  // `startThread` starts each sink's thread, with its first record.
  RecordWriter(std::ostream& out, HistoryFile* history, std::shared_ptr<Journal> journal,
               Console& console, RecordBounds bounds = {},
               ThreadStarter startThread = startSystemThread);
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // Queues one event (a JSON object on one line, without its line break) for standard output.
  void event(std::string line);
  // Queues one history line (with its line break); nothing without a history file.
  void historyLine(std::string line);
  // Queues one entry for the journal; nothing without one.
  void journalEntry(JournalEntry entry);

  // Waits until everything queued so far was written: the history first, then the events, then
  // the journal for no longer than the end's wait for it (counted from the first call of
  // settle() or finish()). True when no record was lost or is still waiting.
  bool settle();
  // settle(), then takes no more records: the journal's records it did not take in time are lost,
  // and each sink that lost records from its queue says so once, with their count.
  void finish();

  // The most records one sink's queue holds now.
  std::size_t queued() const;

 private:
  using Written = RecordQueue<std::string>::Written;
  Written writeEvent(const std::string& line);
  std::chrono::steady_clock::time_point journalDeadline();
  void sayDropped(std::size_t dropped, const std::string& where);

  std::ostream& m_out;
  HistoryFile* m_history;
  Console& m_console;
  RecordBounds m_bounds;
  bool m_finished = false;
  bool m_eventsLost = false;  // on the events' thread
  std::optional<std::chrono::steady_clock::time_point> m_endBy;
  RecordQueue<std::string> m_historyLines;
  RecordQueue<std::string> m_events;
  std::optional<RecordQueue<JournalEntry>> m_journal;
};

}  // namespace hidfw::cli
