#pragma once

// Which boards --watch may start a job for: each board once per plugging. A board is known by its
// port (else its serial number, else its path). Once its job has ended, the port is armed again
// only after it has stood empty for the re-arm time, so that a board that restarts by itself
// after its load (into its new firmware) is not taken for a new one; a board seen on the port
// again before that is "back after its job ended", told once per return and never sent anything.
// A board refused for its permissions when it is first seen is looked at again at each listing
// for the open grace time before it is said to be one that cannot be opened.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/Clock.h"

namespace hidfw::cli {

// How long a board refused for its permissions right after it appeared is looked at again before
// it is reported as one that cannot be opened. On Linux udev's "add" for a hidraw node comes
// before udev has applied its access list (uaccess) or the group's mode to it; that takes tens of
// milliseconds on an idle system and a few hundred when a hub of boards is plugged in at once or
// the machine is busy. 2 s is several times that, and still short enough that a board that this
// user may really not open is told about before the person at the bench has turned away.
constexpr Clock::Duration OpenGrace = std::chrono::seconds(2);

class WatchPorts {
 public:
  explicit WatchPorts(Clock::Duration rearm, Clock::Duration grace = OpenGrace)
      : m_rearm(rearm), m_grace(grace) {}

  // A listing at `now` found the boards `present`; the ones back on their port after their job
  // ended (each once per return).
  std::vector<std::string> listed(const std::set<std::string>& present, Clock::Duration now);
  // Whether a job may start for `key` now.
  bool armed(const std::string& key) const;
  void started(const std::string& key);
  // Its job ended (or there was none to start: the board cannot be opened).
  void ended(const std::string& key);
  // `key` was refused for its permissions at `now`: true while that is within the grace time of
  // its first refusal since it was plugged in (it is looked at again at the next listing), false
  // once the time is over (it is to be reported, and ended). A board that leaves meanwhile starts
  // afresh when it is plugged in again.
  bool inGrace(const std::string& key, Clock::Duration now);

 private:
  struct Ended {
    bool away = false;           // left its port since
    Clock::Duration emptySince{};  // when it was first seen away (valid while away)
  };

  Clock::Duration m_rearm;
  Clock::Duration m_grace;
  std::set<std::string> m_busy;
  std::map<std::string, Clock::Duration> m_refusedSince;
  std::map<std::string, Ended> m_ended;
};

}  // namespace hidfw::cli
