#pragma once

// One sink's queue of records (the history's lines, standard output's events or the journal's
// entries) and the thread that writes them, in the order they came. The queue holds a bounded
// number of records: one that comes while it is full is dropped and counted, so that a sink that
// does not keep up costs no memory beyond its bound and holds no other sink back. At the end a
// sink may be given up on after a wait: its thread, still inside a write that does not return, is
// left to end on its own with what it needs (its state and what `write` holds), and the records
// it did not take are counted as not written. Where the system gives the queue no thread (a limit
// on tasks or memory), each record is written as it is queued, by the thread that queues it,
// still one at a time and in order.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/Console.h"
#include "cli/ThreadStarter.h"

namespace hidfw::cli {

template <class Record>
class RecordQueue {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // How one record went: written, or lost (with the sentence to say of the first loss, when the
  // write did not say it itself).
  struct Written {
    bool ok = true;
    std::string said;
  };
  // Writes one record, on the queue's thread.
  using Write = std::function<Written(const Record&)>;

  // `console` must outlive the queue; the queue's thread says nothing once it is given up on.
  RecordQueue(std::size_t bound, Write write, Console& console,
              ThreadStarter startThread = startSystemThread)
      : m_state(std::make_shared<State>(bound, std::move(write), console)),
        m_startThread(std::move(startThread)) {}
  ~RecordQueue() { finish(std::nullopt); }
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Queues one record; dropped (counted) when the queue is full or finished.
  void push(Record record) {
    State& s = *m_state;
    const std::lock_guard lock(s.mutex);
    if (s.finishing || s.queue.size() >= s.bound) {
      ++s.dropped;
      return;
    }
    if (!m_thread.joinable() && !s.noThread) startDrain();
    if (s.noThread) {
      // Under the queue's lock: the records of every thread still go one at a time, in order.
      writeOne(s, record);
      return;
    }
    s.queue.push_back(std::move(record));
    s.wake.notify_one();
  }

  // Waits until every record queued so far was written, or (with `until`) until then; true when
  // every one was.
  bool waitWritten(std::optional<TimePoint> until) {
    State& s = *m_state;
    std::unique_lock lock(s.mutex);
    const auto over = [&s] { return s.givenUp || (s.queue.empty() && !s.writing); };
    if (!until)
      s.written.wait(lock, over);
    else
      s.written.wait_until(lock, *until, over);
    return !s.givenUp && s.queue.empty() && !s.writing;
  }

  // Takes no more records, waits as waitWritten() does, then ends the thread; a thread still
  // writing at `until` is given up on, and what was left in the queue counted as not written.
  void finish(std::optional<TimePoint> until) {
    State& s = *m_state;
    if (m_finished) return;
    m_finished = true;
    const bool written = waitWritten(until);
    {
      const std::lock_guard lock(s.mutex);
      s.finishing = true;
      if (!written) {
        s.dropped += s.queue.size() + (s.writing ? 1 : 0);
        s.queue.clear();
        s.givenUp = true;
      }
      s.wake.notify_one();
    }
    if (!m_thread.joinable()) return;
    if (written)
      m_thread.join();
    else
      m_thread.detach();  // it holds its state and ends when its write returns
  }

  // The records dropped: the queue full, or left when it was given up on.
  std::size_t dropped() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->dropped;
  }
  // No record was lost so far: none dropped, none that its write lost.
  bool kept() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->dropped == 0 && m_state->lost == 0;
  }
  // The records waiting to be written.
  std::size_t size() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->queue.size();
  }

 private:
  struct State {
    State(std::size_t b, Write w, Console& c) : bound(b), write(std::move(w)), console(c) {}
    const std::size_t bound;
    const Write write;
    Console& console;
    std::mutex mutex;
    std::condition_variable wake, written;
    std::deque<Record> queue;
    bool writing = false;  // a record taken from the queue is being written
    bool finishing = false;
    bool givenUp = false;
    bool noThread = false;  // none could be had: each record is written as it is queued
    std::size_t dropped = 0, lost = 0;
  };

  // The queue's thread; none, and the records written as they are queued, when the system gives
  // none.
  void startDrain() {
    try {
      m_thread = m_startThread([state = m_state] { drain(state); });
    } catch (const std::system_error&) {
      m_state->noThread = true;
    } catch (const std::bad_alloc&) {
      m_state->noThread = true;
    }
  }

  static void writeOne(State& s, const Record& record) {
    const Written w = s.write(record);
    if (!w.ok && s.lost++ == 0 && !w.said.empty()) s.console.error(w.said);
  }

  // On the queue's thread: every record in turn, the queue let go while one is written.
  static void drain(std::shared_ptr<State> state) {
    State& s = *state;
    std::unique_lock lock(s.mutex);
    for (;;) {
      s.wake.wait(lock, [&s] { return s.finishing || !s.queue.empty(); });
      if (s.queue.empty() || s.givenUp) return;
      Record record = std::move(s.queue.front());
      s.queue.pop_front();
      s.writing = true;
      lock.unlock();
      const Written w = s.write(record);
      lock.lock();
      s.writing = false;
      if (s.givenUp) return;
      if (!w.ok && s.lost++ == 0 && !w.said.empty()) s.console.error(w.said);
      if (s.queue.empty()) s.written.notify_all();
    }
  }

  std::shared_ptr<State> m_state;
  ThreadStarter m_startThread;
  std::thread m_thread;  // started with the first record
  bool m_finished = false;
};

}  // namespace hidfw::cli
