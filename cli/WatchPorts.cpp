#include "cli/WatchPorts.h"

#include <iterator>

namespace hidfw::cli {

std::vector<std::string> WatchPorts::listed(const std::set<std::string>& present,
                                            Clock::Duration now) {
  std::vector<std::string> back;
  for (auto it = m_refusedSince.begin(); it != m_refusedSince.end();)
    it = present.count(it->first) ? std::next(it) : m_refusedSince.erase(it);
  for (auto it = m_ended.begin(); it != m_ended.end();) {
    Ended& e = it->second;
    if (present.count(it->first)) {
      if (e.away) back.push_back(it->first);
      e.away = false;
    } else if (!e.away) {
      e.away = true;
      e.emptySince = now;
    }
    if (e.away && now - e.emptySince >= m_rearm)
      it = m_ended.erase(it);
    else
      ++it;
  }
  return back;
}

bool WatchPorts::armed(const std::string& key) const {
  return !m_busy.count(key) && !m_ended.count(key);
}

void WatchPorts::started(const std::string& key) {
  m_refusedSince.erase(key);
  m_busy.insert(key);
}

void WatchPorts::ended(const std::string& key) {
  m_refusedSince.erase(key);
  m_busy.erase(key);
  m_ended[key] = {};
}

bool WatchPorts::inGrace(const std::string& key, Clock::Duration now) {
  const Clock::Duration since = m_refusedSince.try_emplace(key, now).first->second;
  return now - since < m_grace;
}

}  // namespace hidfw::cli
