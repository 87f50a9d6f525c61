#include "cli/RecordWriter.h"

#include <algorithm>
#include <ostream>

#include "cli/Text.h"

namespace hidfw::cli {

RecordWriter::RecordWriter(std::ostream& out, HistoryFile* history,
                           std::shared_ptr<Journal> journal, Console& console, RecordBounds bounds,
                           ThreadStarter startThread)
    : m_out(out),
      m_history(history),
      m_console(console),
      m_bounds(bounds),
      m_historyLines(
          bounds.queued,
          [this](const std::string& line) {
            return Written{m_history->append(line, m_console), {}};  // it says its own losses
          },
          console, startThread),
      m_events(
          bounds.queued, [this](const std::string& line) { return writeEvent(line); }, console,
          startThread) {
  if (!journal) return;
  // Only what the thread owns: the end may leave it inside a send that does not return.
  m_journal.emplace(
      bounds.queued,
      [journal](const JournalEntry& entry) {
        const std::string why = journal->send(entry);
        return RecordQueue<JournalEntry>::Written{
            why.empty(), "A board's result could not be written to the journal: " + why + "."};
      },
      console, std::move(startThread));
}

RecordWriter::~RecordWriter() { finish(); }

void RecordWriter::event(std::string line) { m_events.push(std::move(line)); }

void RecordWriter::historyLine(std::string line) {
  if (m_history) m_historyLines.push(std::move(line));
}

void RecordWriter::journalEntry(JournalEntry entry) {
  if (m_journal) m_journal->push(std::move(entry));
}

RecordWriter::Written RecordWriter::writeEvent(const std::string& line) {
  m_out << line << '\n';
  // The first loss said by outputWritten(), the others not.
  const bool written = m_eventsLost ? static_cast<bool>(m_out.flush())
                                    : outputWritten(m_out, m_console, "events");
  m_eventsLost = m_eventsLost || !written;
  return {written, {}};
}

std::chrono::steady_clock::time_point RecordWriter::journalDeadline() {
  if (!m_endBy) m_endBy = std::chrono::steady_clock::now() + m_bounds.journalEndWait;
  return *m_endBy;
}

bool RecordWriter::settle() {
  m_historyLines.waitWritten(std::nullopt);
  m_events.waitWritten(std::nullopt);
  const bool journalWritten = !m_journal || m_journal->waitWritten(journalDeadline());
  return journalWritten && m_historyLines.kept() && m_events.kept() &&
         (!m_journal || m_journal->kept());
}

void RecordWriter::finish() {
  if (m_finished) return;
  m_finished = true;
  m_historyLines.finish(std::nullopt);
  m_events.finish(std::nullopt);
  if (m_journal) m_journal->finish(journalDeadline());
  if (m_history)
    sayDropped(m_historyLines.dropped(), "the history file " + printable(m_history->path().string()));
  sayDropped(m_events.dropped(), "standard output");
  if (m_journal) sayDropped(m_journal->dropped(), "the journal");
}

void RecordWriter::sayDropped(std::size_t dropped, const std::string& where) {
  if (dropped == 0) return;
  m_console.error(std::to_string(dropped) + (dropped == 1 ? " record" : " records") +
                  " could not be written to " + where + ": it did not take them in time.");
}

std::size_t RecordWriter::queued() const {
  return std::max({m_historyLines.size(), m_events.size(), m_journal ? m_journal->size() : 0});
}

}  // namespace hidfw::cli
