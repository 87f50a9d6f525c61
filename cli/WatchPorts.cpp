#include "cli/WatchPorts.h"

#include <algorithm>
#include <iterator>

namespace hidfw::cli {

void WatchPorts::listed(const std::vector<Sighting>& present, Clock::Duration now) {
  const auto anyOn = [&](const std::string& place, const auto& holds) {
    return std::any_of(present.begin(), present.end(),
                       [&](const Sighting& s) { return s.place == place && holds(s); });
  };
  for (auto it = m_refusedSince.begin(); it != m_refusedSince.end();)
    it = anyOn(it->first, [](const Sighting&) { return true; }) ? std::next(it)
                                                                 : m_refusedSince.erase(it);
  for (auto it = m_ended.begin(); it != m_ended.end();) {
    Ended& e = it->second;
    if (anyOn(it->first, [&](const Sighting& s) { return e.appearances.count(s.appearance) > 0; }))
      e.goneSince.reset();
    else if (!e.goneSince)
      e.goneSince = now;
    // Gone for the re-arm time: whatever comes is a new board (or one done with its image).
    if (e.goneSince && now - *e.goneSince >= m_rearm)
      it = m_ended.erase(it);
    else
      ++it;
  }
}

Seen WatchPorts::judge(const Sighting& board, Clock::Duration now,
                       const std::function<std::string()>& imageNow) {
  if (m_busy.count(board.place)) return Seen::Busy;
  const auto it = m_ended.find(board.place);
  bool sameBoard = false;
  if (it != m_ended.end()) {
    Ended& e = it->second;
    const auto same = e.appearances.find(board.appearance);
    if (same != e.appearances.end() &&
        (same->second.empty() || board.serial.empty() || same->second == board.serial)) {
      if (same->second.empty() && !board.serial.empty()) {
        same->second = board.serial;
        e.serials.insert(board.serial);
        keepImages(board.serial, e.images);
      }
      return Seen::Stays;
    }
    if (!e.hadJob)
      sameBoard = false;
    else if (!board.serial.empty() && !e.serials.empty())
      sameBoard = e.serials.count(board.serial) > 0;
    else
      sameBoard = now - e.goneSince.value_or(now) < m_rearm;
  }
  const bool took = hasImage(board.serial, imageNow);
  if (took || (sameBoard && now - it->second.goneSince.value_or(now) < m_rearm)) {
    Ended& e = m_ended[board.place];
    e.appearances[board.appearance] = board.serial;
    if (!board.serial.empty()) e.serials.insert(board.serial);
    e.goneSince.reset();
    return took ? Seen::HasImage : Seen::Back;
  }
  if (it != m_ended.end()) m_ended.erase(it);
  return Seen::New;
}

void WatchPorts::started(const std::string& place) {
  m_refusedSince.erase(place);
  m_busy.insert(place);
}

void WatchPorts::ended(const Sighting& board, const std::vector<Sighting>& also,
                       const std::vector<std::string>& images, bool hadJob) {
  m_refusedSince.erase(board.place);
  m_busy.erase(board.place);
  Ended& e = m_ended[board.place] = {};
  e.hadJob = hadJob;
  e.images = images;
  std::vector<Sighting> seen = also;
  seen.push_back(board);
  for (const Sighting& s : seen) {
    e.appearances[s.appearance] = s.serial;
    if (!s.serial.empty()) e.serials.insert(s.serial);
  }
  for (const std::string& serial : e.serials) keepImages(serial, images);
}

bool WatchPorts::inGrace(const std::string& place, Clock::Duration now) {
  const Clock::Duration since = m_refusedSince.try_emplace(place, now).first->second;
  return now - since < m_grace;
}

bool WatchPorts::hasImage(const std::string& serial,
                          const std::function<std::string()>& imageNow) const {
  if (serial.empty()) return false;
  const auto it = m_images.find(serial);
  if (it == m_images.end()) return false;
  const std::string image = imageNow();
  return !image.empty() && it->second.count(image) > 0;
}

void WatchPorts::keepImages(const std::string& serial, const std::vector<std::string>& images) {
  if (images.empty()) return;
  auto [it, added] = m_images.try_emplace(serial);
  it->second = {images.begin(), images.end()};
  if (!added) std::erase(m_imagesOrder, serial);
  m_imagesOrder.push_back(serial);
  if (m_imagesOrder.size() <= ImagesKeptFor) return;
  m_images.erase(m_imagesOrder.front());
  m_imagesOrder.pop_front();
}

}  // namespace hidfw::cli
