#pragma once

// Which boards --watch may start a job for, and which board on a port is a new one. A board is
// seen on its place (its port; else its serial number, else its path), as one appearance (the
// system's instance, else its path: every plugging and every restart gives a new one) with its
// serial number. Once the job on a place has ended, what is known of its board is kept: the
// appearances it was seen as (listed when its job began, opened by its job after its restart) and
// the serial numbers it had in them. A board seen on the place again is then:
// - the same appearance: it stayed; nothing is said;
// - a new appearance with a serial number: the same board back when the serial number is one of
//   those, else another board (a job starts at once, however soon it came);
// - a new appearance without a serial number (or where none is known): the same board back when
//   it came within the re-arm time of the last look that found its board gone, else another one.
// The same board back is a new attempt only once the re-arm time is over (a board that restarts
// by itself after its load is never flashed a second time), and never when its serial number
// ended done with the image it would get now, on any place: it is said to be back, once per
// appearance. A place whose board had no job (it could not be opened) takes any new appearance
// as a new board.
// A board refused for its permissions when it is first seen is looked at again at each listing
// for the open grace time before it is said to be one that cannot be opened.

#include <deque>
#include <functional>
#include <map>
#include <optional>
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

// The serial numbers whose image --watch keeps, to send nothing to one of them that comes back
// with it: the latest ones, so that a station that runs for months keeps a bounded memory. A
// bench takes far fewer boards than this in a day.
constexpr std::size_t ImagesKeptFor = 10000;

// One board as a listing shows it.
struct Sighting {
  std::string place;
  std::string appearance;
  std::string serial;  // empty when it has none, or could not be read
};

// What a board seen on its place is to the station.
enum class Seen {
  New,       // a job may start for it
  Busy,      // its place has a job running
  Stays,     // the board whose job ended, still there
  Back,      // the same board back within the re-arm time: sent nothing
  HasImage,  // a serial number done with the image it would get now: sent nothing
};

class WatchPorts {
 public:
  explicit WatchPorts(Clock::Duration rearm, Clock::Duration grace = OpenGrace)
      : m_rearm(rearm), m_grace(grace) {}

  // A listing at `now` found the boards `present`: the places whose board is gone are noted.
  void listed(const std::vector<Sighting>& present, Clock::Duration now);
  // What `board` of that listing is; `imageNow` gives the digest of the image it would get now
  // (asked only of a serial number that ended done). Back and HasImage are said once per
  // appearance: the appearance is taken for its board from then on (it Stays).
  Seen judge(const Sighting& board, Clock::Duration now,
             const std::function<std::string()>& imageNow);
  void started(const std::string& place);
  // The job on `place` ended (or there was none: the board cannot be opened, `board` alone). The
  // board's other appearances and serial numbers (after its restart) come in `also`; `images`
  // are the digests of the image it took, when it ended done with it.
  void ended(const Sighting& board, const std::vector<Sighting>& also = {},
             const std::vector<std::string>& images = {}, bool hadJob = true);
  // `place` was refused for its permissions at `now`: true while that is within the grace time
  // of its first refusal since it was plugged in (it is looked at again at the next listing),
  // false once the time is over (it is to be reported, and ended). A board that leaves
  // meanwhile starts afresh when it is plugged in again.
  bool inGrace(const std::string& place, Clock::Duration now);
  // The places whose last board is remembered.
  std::size_t remembered() const { return m_ended.size(); }

 private:
  struct Ended {
    std::map<std::string, std::string> appearances;  // its serial number in each, "" unknown
    std::set<std::string> serials;
    std::vector<std::string> images;  // the digests of the image it ended done with
    bool hadJob = true;
    std::optional<Clock::Duration> goneSince;  // the first look that found none of them
  };

  bool hasImage(const std::string& serial, const std::function<std::string()>& imageNow) const;
  void keepImages(const std::string& serial, const std::vector<std::string>& images);

  Clock::Duration m_rearm;
  Clock::Duration m_grace;
  std::set<std::string> m_busy;
  std::map<std::string, Clock::Duration> m_refusedSince;
  std::map<std::string, Ended> m_ended;  // by place
  std::map<std::string, std::set<std::string>> m_images;  // by serial number: done with these
  std::deque<std::string> m_imagesOrder;                   // the serial numbers, oldest first
};

}  // namespace hidfw::cli
