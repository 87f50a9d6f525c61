#include "cli/RecordWriter.h"

#include <new>
#include <ostream>
#include <system_error>

namespace hidfw::cli {

RecordWriter::RecordWriter(std::ostream& out, HistoryFile* history, Journal* journal,
                           Console& console, ThreadStarter startThread)
    : m_out(out),
      m_history(history),
      m_journal(journal),
      m_console(console),
      m_startThread(std::move(startThread)) {}

RecordWriter::~RecordWriter() { finish(); }

void RecordWriter::event(std::string line) { queue({Record::Kind::Event, std::move(line), {}}); }

void RecordWriter::historyLine(std::string line) {
  if (m_history) queue({Record::Kind::History, std::move(line), {}});
}

void RecordWriter::journalEntry(JournalEntry entry) {
  if (m_journal) queue({Record::Kind::Journal, {}, std::move(entry)});
}

void RecordWriter::queue(Record record) {
  const std::lock_guard lock(m_mutex);
  if (m_finishing) return;
  if (!m_thread.joinable() && !m_noThread) {
    try {
      m_thread = m_startThread([this] { drain(); });
    } catch (const std::system_error&) {
      m_noThread = true;
    } catch (const std::bad_alloc&) {
      m_noThread = true;
    }
  }
  // Under the lock, so that the records still go out one at a time and in order.
  if (m_noThread) return write(record);
  m_queue.push_back(std::move(record));
  ++m_unwritten;
  m_wake.notify_one();
}

void RecordWriter::waitWritten() {
  std::unique_lock lock(m_mutex);
  m_written.wait(lock, [this] { return m_unwritten == 0; });
}

void RecordWriter::finish() {
  {
    const std::lock_guard lock(m_mutex);
    m_finishing = true;
    m_wake.notify_one();
  }
  if (m_thread.joinable()) m_thread.join();
}

// On the writer's thread: every record in turn, the queue let go while one is written.
void RecordWriter::drain() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_finishing || !m_queue.empty(); });
    if (m_queue.empty()) return;
    Record record = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    write(record);
    lock.lock();
    if (--m_unwritten == 0) m_written.notify_all();
  }
}

void RecordWriter::write(const Record& record) {
  switch (record.kind) {
    case Record::Kind::Event:
      m_out << record.text << '\n';
      if (!m_eventsFailed && !outputWritten(m_out, m_console, "events")) m_eventsFailed = true;
      return;
    case Record::Kind::History:
      m_history->append(record.text, m_console);
      return;
    case Record::Kind::Journal:
      if (const std::string why = m_journal->send(record.entry); !why.empty() && !m_journalFailed) {
        m_journalFailed = true;
        m_console.error("A board's result could not be written to the journal: " + why + ".");
      }
      return;
  }
}

}  // namespace hidfw::cli
