#pragma once

// The one writer of the JSON events (standard output, with --json), the history lines (with
// --log) and the journal's entries (--journal) of a run over many boards. The boards' threads
// only queue what they have to say; a thread of this writer's own writes it, in the order it was
// queued, so that no board's transfer waits for a disk, a reader of standard output or the
// journal. Where the system gives no thread for it (a limit on tasks or memory), each record is
// written on the thread that hands it over instead, still one at a time and in order.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "cli/Console.h"
#include "cli/History.h"
#include "cli/Journal.h"
#include "cli/ThreadStarter.h"

namespace hidfw::cli {

class RecordWriter {
 public:
  // `history` (--log) and `journal` (--journal) may be null; they and `out` must outlive the
  // writer. `startThread` starts its thread, with the first record.
  RecordWriter(std::ostream& out, HistoryFile* history, Journal* journal, Console& console,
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
  // Waits until everything queued so far was written.
  void waitWritten();
  // Waits until everything queued was written; the writer takes no more after it.
  void finish();

  // False once a history line could not be written (said once on the console).
  bool historyWritten() const { return !m_history || m_history->linesWritten(); }
  // False once an event could not be written to standard output (said once on the console).
  bool eventsWritten() const { return !m_eventsFailed; }
  // False once the journal did not take an entry (said once on the console).
  bool journalWritten() const { return !m_journalFailed; }

 private:
  struct Record {
    enum class Kind { Event, History, Journal } kind = Kind::Event;
    std::string text;
    JournalEntry entry;
  };
  void queue(Record record);
  void drain();
  void write(const Record& record);

  std::ostream& m_out;
  HistoryFile* m_history;
  Journal* m_journal;
  Console& m_console;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Record> m_queue;
  std::size_t m_unwritten = 0;  // queued or being written
  std::condition_variable m_written;
  bool m_finishing = false;
  ThreadStarter m_startThread;
  bool m_noThread = false;  // none could be had: the records are written as they are queued
  std::atomic<bool> m_eventsFailed{false};
  std::atomic<bool> m_journalFailed{false};
  std::thread m_thread;  // started with the first record
};

}  // namespace hidfw::cli
