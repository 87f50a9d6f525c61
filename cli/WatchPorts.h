#pragma once

// Which boards --watch may start a job for: each board once per plugging. A board is known by its
// port (else its serial number, else its path). Once its job has ended, the port is armed again
// only after it has stood empty for the re-arm time, so that a board that restarts by itself
// after its load (into its new firmware) is not taken for a new one; a board seen on the port
// again before that is "back after its job ended", told once per return and never sent anything.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/Clock.h"

namespace hidfw::cli {

class WatchPorts {
 public:
  explicit WatchPorts(Clock::Duration rearm) : m_rearm(rearm) {}

  // A listing at `now` found the boards `present`; the ones back on their port after their job
  // ended (each once per return).
  std::vector<std::string> listed(const std::set<std::string>& present, Clock::Duration now);
  // Whether a job may start for `key` now.
  bool armed(const std::string& key) const;
  void started(const std::string& key);
  // Its job ended (or there was none to start: the board cannot be opened).
  void ended(const std::string& key);

 private:
  struct Ended {
    bool away = false;           // left its port since
    Clock::Duration emptySince{};  // when it was first seen away (valid while away)
  };

  Clock::Duration m_rearm;
  std::set<std::string> m_busy;
  std::map<std::string, Ended> m_ended;
};

}  // namespace hidfw::cli
