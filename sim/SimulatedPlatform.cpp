/*
 * Simulates boards on a bus that moves only when it is used: no thread runs in the background, and
 * a board's pending leaves, returns and notices are just times kept on the board. Listing,
 * opening, the device calls and waiting for a notice take the platform's one mutex and run
 * advance(), which brings the boards up to the clock's present time through appear() and leave().
 * Both of those raise the board's bus session, which a device compares with the one it was opened
 * on, and the platform's change count, which the watchers compare with the last one they saw. The
 * private platform methods expect the mutex to be held already, except closed(), which takes it
 * itself.
 */
#include "sim/SimulatedPlatform.h"

#include <algorithm>

#include "device/ReportDescriptor.h"

namespace hidfw::sim {

std::vector<std::uint8_t> vendorFeatureDescriptor(std::uint16_t payloadBytes) {
  // The logical maximum needs the two-byte item: its value is signed, so a single byte 0xFF would
  // mean -1.
  std::vector<std::uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
  };
  // The two-byte Report Count is stored low byte first: a payload of 300 (0x012C) gives 0x2C,
  // 0x01. A one-byte item would stop at 255.
  const std::uint8_t tail[] = {
      0x96, static_cast<std::uint8_t>(payloadBytes & 0xFF),
      static_cast<std::uint8_t>(payloadBytes >> 8),  //   Report Count (payloadBytes)
      0x09, 0x01,                                    //   Usage (1)
      0xB1, 0x02,                                    //   Feature (Data, Variable, Absolute)
      0xC0,                                          // End Collection
  };
  for (const std::uint8_t b : tail) d.push_back(b);
  return d;
}

// One device opened on a simulated board. It stays bound to the bus session it was opened on: once
// the board has left the bus, every call fails as on a gone device, even if the board is back.
class SimulatedDevice final : public HidDevice {
 public:
  // The constructor does not count the device as open; open() does that itself right after
  // creating it, and the destructor takes it off again through closed(). The references mean that
  // the platform must outlive its devices.
  SimulatedDevice(SimulatedPlatform& platform, SimulatedBoard& board, HandleId id,
                  std::string path, std::uint64_t busSession, bool stale = false)
      : m_platform(platform),
        m_board(board),
        m_busSession(busSession),
        m_stale(stale),
        m_id(id),
        m_path(std::move(path)) {}
  ~SimulatedDevice() override { m_platform.closed(*this); }

  ApiResult getAttributes(HidAttributes& out) override;
  ApiResult getFeatureReportLength(std::uint16_t& out) override;
  ApiResult sendFeatureReport(std::span<const std::uint8_t> report) override;
  ApiResult getString(DeviceString which, std::u16string& out) override;

 private:
  friend class SimulatedPlatform;
  SimulatedPlatform& m_platform;
  SimulatedBoard& m_board;
  const std::uint64_t m_busSession;
  const bool m_stale;  // opened on an interface the system still listed after the board left
  const HandleId m_id;
  const std::string m_path;
};

std::string SimulatedBoard::path(int interfaceIndex) const {
  // The old node names may still be in m_paths while the board is away, so presence has to be
  // tested as well as the index.
  if (!m_present || interfaceIndex < 0 ||
      static_cast<std::size_t>(interfaceIndex) >= m_paths.size())
    return {};
  return m_paths[static_cast<std::size_t>(interfaceIndex)];
}

std::vector<std::uint8_t> SimulatedBoard::receivedImage() const { return m_image; }


namespace {

// A board has no mutex until addBoard() gives it the platform's; before that an empty lock is
// returned, and the methods work on a board that stands alone.
std::unique_lock<std::mutex> lockIfShared(std::mutex* lock) {
  return lock ? std::unique_lock(*lock) : std::unique_lock<std::mutex>();
}

}  // namespace

void SimulatedBoard::unplug() {
  const auto lock = lockIfShared(m_lock);
  // The earliest possible time is always due, so the board leaves at the next advance(); until
  // then present() still says true. Clearing the return time drops any restart that would bring it
  // back.
  m_leaveAt = Clock::Duration::min();
  m_returnAt.reset();
}

void SimulatedBoard::plug() {
  const auto lock = lockIfShared(m_lock);
  m_leaveAt.reset();
  // The earliest possible time also serves as a mark: advance() recognises it and brings the board
  // back in its normal mode, whatever m_returnsInLoader says.
  m_returnAt = Clock::Duration::min();
  m_inLoader = false;
}

bool SimulatedBoard::present() const {
  const auto lock = lockIfShared(m_lock);
  return m_present;
}

std::vector<std::uint8_t> SimulatedBoard::heldImage() const {
  const auto lock = lockIfShared(m_lock);
  // Each appearance empties m_image, so a board that has restarted and received nothing since
  // falls back on the copy leave() made when it left its loader.
  return m_image.empty() ? m_flashed : m_image;
}

int SimulatedBoard::appearances() const {
  const auto lock = lockIfShared(m_lock);
  return m_appearances;
}

std::size_t SimulatedBoard::imageReportsSinceAppearance() const {
  const auto lock = lockIfShared(m_lock);
  return m_imageReportsSinceAppearance;
}

std::size_t SimulatedBoard::loaderCommands() const {
  const auto lock = lockIfShared(m_lock);
  return m_loaderCommands;
}

std::string SimulatedBoard::port() const {
  const auto lock = lockIfShared(m_lock);
  return m_port;
}

SimulatedBoard& SimulatedPlatform::addBoard(BoardConfig config, bool present) {
  const std::lock_guard lock(m_mutex);
  // The generated name is stored in the configuration, not only in m_port, because appear() sets
  // the port from there each time. The first board gets "sim-1", as the list is still empty here.
  if (config.port.empty()) config.port = "sim-" + std::to_string(m_boards.size() + 1);
  m_boards.push_back(std::make_unique<SimulatedBoard>(std::move(config)));
  // The reference stays good when more boards are added: the vector holds pointers, and only those
  // move when it grows.
  SimulatedBoard& b = *m_boards.back();
  b.m_lock = &m_mutex;
  b.m_index = m_boards.size() - 1;
  b.m_port = b.m_config.port;
  if (present) appear(b, false);
  return b;
}

void SimulatedPlatform::schedule(const ScheduledChange& change) {
  const std::lock_guard lock(m_mutex);
  Pending pending{change, std::nullopt, false};
  // Only a change counted from the start has a due time from the outset; the others wait without
  // one until anchor() sees their event.
  if (change.anchor.kind == ChangeAnchor::Kind::Start) pending.anchoredAt = m_clock.now();
  m_schedule.push_back(pending);
}

void SimulatedPlatform::anchor(const SimulatedBoard& board, ChangeAnchor::Kind kind,
                               std::size_t records) {
  for (Pending& p : m_schedule) {
    const ChangeAnchor& a = p.change.anchor;
    // Only the first matching event starts the delay; later ones find anchoredAt set. Records must
    // match exactly: a change waiting for record 10, scheduled when the board has already taken
    // 12, waits until a later appearance reaches 10, since the count starts afresh each time.
    if (!p.anchoredAt && a.kind == kind && a.board == board.m_index &&
        (kind != ChangeAnchor::Kind::Records || a.records == records))
      p.anchoredAt = m_clock.now();
  }
}

// Goes through the changes in the order they were scheduled and applies each at most once. A
// change that finds the board already where it should be is used up all the same, and still
// cancels a pending restart.
bool SimulatedPlatform::applyDueChanges() {
  bool applied = false;
  for (std::size_t i = 0; i < m_schedule.size(); ++i) {
    Pending& p = m_schedule[i];
    if (p.done || !p.anchoredAt || m_clock.now() < *p.anchoredAt + p.change.delay) continue;
    p.done = true;
    applied = true;
    SimulatedBoard& b = *m_boards.at(p.change.board);
    // Without this, a restart already under way would bring a board back after it was pulled out,
    // or take it away after it was plugged in.
    b.m_leaveAt.reset();
    b.m_returnAt.reset();
    b.m_returnsInLoader = true;
    if (p.change.plug && !b.m_present) appear(b, false);
    if (!p.change.plug && b.m_present) leave(b);
  }
  return applied;
}

std::size_t SimulatedPlatform::boardCount() const {
  const std::lock_guard lock(m_mutex);
  return m_boards.size();
}

SimulatedBoard& SimulatedPlatform::board(std::size_t index) {
  const std::lock_guard lock(m_mutex);
  return *m_boards.at(index);
}

std::size_t SimulatedPlatform::openHandleCount() const {
  const std::lock_guard lock(m_mutex);
  return m_openDevices;
}

std::size_t SimulatedPlatform::staleHandleUses() const {
  const std::lock_guard lock(m_mutex);
  return m_staleHandleUses;
}

void SimulatedPlatform::appear(SimulatedBoard& b, bool inLoader) {
  ++m_changes;
  b.m_present = true;
  b.m_inLoader = inLoader;
  ++b.m_appearances;
  // leave() raises the session too, so a number never returns: a board first appears in session 1,
  // leaves into 2 and comes back in 3, and a device opened in 1 stays dead.
  ++b.m_busSession;
  // Starts from the normal identity every time, so that nothing of the loader's identity survives
  // the return to normal mode.
  b.m_identity = b.m_config.identity;
  if (inLoader) {
    if (b.m_config.loaderProductId) b.m_identity.productId = *b.m_config.loaderProductId;
    if (b.m_config.loaderReportDescriptor)
      b.m_identity.reportDescriptor = *b.m_config.loaderReportDescriptor;
    if (b.m_config.loaderSerialNumber) b.m_identity.serialNumber = *b.m_config.loaderSerialNumber;
  }
  b.m_port = inLoader && b.m_config.loaderPort ? *b.m_config.loaderPort : b.m_config.port;
  if (b.m_config.portUnknown) b.m_port.clear();
  const auto count = static_cast<std::size_t>(std::max(1, b.m_config.interfaceCount));
  // Kept names are used again only if there is one for each interface; there are none on the first
  // appearance or after leave() moved them to the stale list. New numbers are shared by the whole
  // platform, so two boards never get the same path, and open() can look a board up by it.
  if (!b.m_config.reusesNodes || b.m_paths.size() != count) {
    b.m_paths.clear();
    for (std::size_t i = 0; i < count; ++i)
      b.m_paths.push_back("/sim/hidraw" + std::to_string(m_nextNode++));
  }
  // Instances are renewed even when node names are reused, which lets a caller tell the new
  // appearance from the old one on the same path. An unknown instance still gets an empty entry,
  // as the listing reads both vectors by the same index.
  b.m_instances.clear();
  for (std::size_t i = 0; i < count; ++i)
    b.m_instances.push_back(b.m_config.instanceUnknown ? std::string()
                                                       : "sim." + std::to_string(m_nextInstance++));
  // failReport, unplugAfterReport and restartAfterRecords therefore count from this appearance,
  // not from when the board was added.
  b.m_reportsSinceAppearance = 0;
  b.m_imageReportsSinceAppearance = 0;
  b.m_image.clear();
  const Clock::Duration refused =
      inLoader ? b.m_config.loaderOpenRefusedFor : b.m_config.openRefusedFor;
  // Adding the longest duration to the present time would overflow, so it is stored as it is and
  // never reached. Otherwise a board appearing at 10 s with a refusal of 2 s opens up at 12 s.
  const bool forEver = refused == Clock::Duration::max();
  b.m_openableAt = forEver ? refused : m_clock.now() + refused;
  b.m_accessNoticeDue = !forEver && refused > Clock::Duration::zero() && b.m_config.accessNotice;
}

void SimulatedPlatform::leave(SimulatedBoard& b) {
  ++m_changes;
  b.m_present = false;
  // Has to happen before the next appear() empties m_image. A board that received nothing in its
  // loader keeps the image it held before.
  if (b.m_inLoader && !b.m_image.empty()) b.m_flashed = b.m_image;
  // Must run before the session is raised and the paths are dropped: the stale entries need the
  // old names, and a device opened through them is bound to the session that has just ended. The
  // identity is copied because appear() overwrites m_identity.
  if (b.m_config.staleListing > Clock::Duration::zero()) {
    b.m_stale.clear();
    for (std::size_t i = 0; i < b.m_paths.size(); ++i)
      b.m_stale.push_back({b.m_paths[i], b.m_identity.vendorId, b.m_identity.productId,
                           b.m_identity.versionNumber, b.m_port, b.m_instances[i]});
    b.m_staleUntil = m_clock.now() + b.m_config.staleListing;
    b.m_staleSession = b.m_busSession;
    b.m_staleIdentity = b.m_identity;
    b.m_paths.clear();  // it comes back under new ones
  }
  ++b.m_busSession;  // every handle on the old session is now dead
  anchor(b, ChangeAnchor::Kind::Left);
}

// Brings every board up to the present time; the mutex must be held. The loop ends because each
// scheduled change is applied only once.
void SimulatedPlatform::advance() {
  // A change may anchor others (a board pulled out), due at once.
  while (applyDueChanges()) {
  }
  const Clock::Duration now = m_clock.now();
  for (auto& owned : m_boards) {
    SimulatedBoard& b = *owned;
    if (!b.m_stale.empty() && now >= b.m_staleUntil) b.m_stale.clear();
    // The notice is used up even if the board is away by then, but it counts as a change only
    // while its nodes are there to be opened.
    if (b.m_accessNoticeDue && now >= b.m_openableAt) {
      b.m_accessNoticeDue = false;
      if (b.m_present) ++m_changes;
    }
    if (b.m_leaveAt && now >= *b.m_leaveAt) {
      b.m_leaveAt.reset();
      if (b.m_present) leave(b);
    }
    // A return waits for the leave before it. If the clock jumps past both, say to 2 s with a
    // leave at 20 ms and a return at 1520 ms, the board leaves and comes back in this one pass,
    // and both count as changes.
    if (b.m_returnAt && !b.m_leaveAt && now >= *b.m_returnAt) {
      const bool loader = b.m_returnAt != Clock::Duration::min() && b.m_returnsInLoader;
      b.m_returnAt.reset();
      b.m_returnsInLoader = true;
      if (!b.m_present) appear(b, loader);
    }
  }
}

void SimulatedPlatform::record(CallKind kind, const std::string& path, HandleId handle,
                               bool ok, OpenMode mode) {
  ++m_callCounts.at(static_cast<std::size_t>(kind));
  if (recording) m_calls.push_back({m_clock.now(), kind, path, handle, mode, ok});
}

std::size_t SimulatedPlatform::callCount(CallKind kind) const {
  const std::lock_guard lock(m_mutex);
  return m_callCounts.at(static_cast<std::size_t>(kind));
}

bool SimulatedPlatform::reachable(const SimulatedDevice& device, const std::string& operation,
                                  ApiResult& result, bool keptBySystem) {
  // Advancing first means that a leave which has just fallen due already makes this call fail.
  advance();
  const SimulatedBoard& b = device.m_board;
  if (!keptBySystem && (!b.m_present || b.m_busSession != device.m_busSession)) {
    ++m_staleHandleUses;
    result = ApiResult::failure(operation + " " + device.m_path, ApiError::Disconnected,
                                "the board has left the bus", 19 /* ENODEV */);
    return false;
  }
  // Callers take result.operation from here to name the same call in their own failures, so it is
  // set on success too.
  result = ApiResult::success(operation + " " + device.m_path);
  return true;
}

// Runs from the device's destructor, whose members are still whole at that point. Closing does not
// advance the boards.
void SimulatedPlatform::closed(const SimulatedDevice& device) {
  const std::lock_guard lock(m_mutex);
  --m_openDevices;
  record(CallKind::Close, device.m_path, device.m_id, true);
}

HandleId SimulatedPlatform::idOf(const HidDevice& device) const {
  const auto* simulated = dynamic_cast<const SimulatedDevice*>(&device);
  // The platform is compared as well, since every platform numbers its devices from 1 and a number
  // from another one would name the wrong device.
  return simulated != nullptr && &simulated->m_platform == this ? simulated->m_id : 0;
}

ApiResult SimulatedPlatform::listInterfaces(std::vector<HidInterfaceInfo>& out) {
  // The wait comes before the lock, so other threads go on using their boards, and the list shows
  // the bus as it is after the wait.
  if (listLatency > Clock::Duration::zero()) m_clock.sleepFor(listLatency);
  const std::lock_guard lock(m_mutex);
  advance();
  out.clear();
  // Listings are counted only while failList is set. With failListFrom at 3, two listings succeed
  // and the third and later ones fail, with the list left empty.
  if (failList && ++m_listings >= failListFrom) {
    record(CallKind::List, {}, 0, false);
    return ApiResult::failure("list", *failList, "the system's HID devices could not be listed");
  }
  for (auto& owned : m_boards) {
    const SimulatedBoard& b = *owned;
    out.insert(out.end(), b.m_stale.begin(), b.m_stale.end());
    if (!b.m_present) continue;
    for (std::size_t i = 0; i < b.m_paths.size(); ++i)
      out.push_back({b.m_paths[i], b.m_identity.vendorId, b.m_identity.productId,
                     b.m_identity.versionNumber, b.m_port, b.m_instances[i]});
  }
  // listing order is the kernel's node order
  std::sort(out.begin(), out.end(), [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
    // The 11 characters skipped are "/sim/hidraw", the prefix appear() gives each path; the two
    // must change together. Comparing numbers puts hidraw9 before hidraw10, which comparing text
    // would not.
    return std::stoi(a.path.substr(11)) < std::stoi(b.path.substr(11));
  });
  record(CallKind::List, {}, 0, true);
  return ApiResult::success("list HID interfaces");
}

ApiResult SimulatedPlatform::open(const std::string& path, OpenMode mode,
                                  std::unique_ptr<HidDevice>& out) {
  const std::lock_guard lock(m_mutex);
  advance();
  out.reset();
  const std::string operation = "open " + path;
  for (auto& owned : m_boards) {
    SimulatedBoard& b = *owned;
    const bool stale = std::any_of(b.m_stale.begin(), b.m_stale.end(),
                                   [&](const HidInterfaceInfo& i) { return i.path == path; });
    // A stale entry opens without regard to the access delay or failOpen, and even when the board
    // is away.
    if (stale) {
      const HandleId id = m_nextHandle++;
      out = std::make_unique<SimulatedDevice>(*this, b, id, path, b.m_staleSession, true);
      ++m_openDevices;
      record(CallKind::Open, path, id, true, mode);
      return ApiResult::success(operation);
    }
    if (!b.m_present || std::find(b.m_paths.begin(), b.m_paths.end(), path) == b.m_paths.end())
      continue;
    // Tested before failOpen, so an open refused for lack of access does not use up one of
    // failOpenTimes.
    if (m_clock.now() < b.m_openableAt) {
      record(CallKind::Open, path, 0, false, mode);
      return ApiResult::failure(operation, ApiError::PermissionDenied, "Permission denied",
                                13 /* EACCES */);
    }
    // A count of 2 fails two opens and then stays at 0, which lets the rest through; a negative
    // count is never lowered and so fails them all.
    if (b.failOpen && b.failOpenTimes != 0) {
      if (b.failOpenTimes > 0) --b.failOpenTimes;
      record(CallKind::Open, path, 0, false, mode);
      const int sys = *b.failOpen == ApiError::PermissionDenied ? 13 /* EACCES */ : 5 /* EIO */;
      return ApiResult::failure(operation, *b.failOpen,
                                *b.failOpen == ApiError::PermissionDenied
                                    ? "Permission denied"
                                    : "the board did not answer",
                                sys);
    }
    // Only an open that succeeds takes a number; a failed one is recorded with handle 0.
    const HandleId id = m_nextHandle++;
    out = std::make_unique<SimulatedDevice>(*this, b, id, path, b.m_busSession);
    ++m_openDevices;
    record(CallKind::Open, path, id, true, mode);
    return ApiResult::success(operation);
  }
  record(CallKind::Open, path, 0, false, mode);
  return ApiResult::failure(operation, ApiError::NotFound, "No such file or directory", 2);
}

std::optional<Clock::Duration> SimulatedPlatform::nextChangeBy(Clock::Duration until) const {
  std::optional<Clock::Duration> next;
  auto consider = [&](Clock::Duration at) {
    if (at <= until && (!next || at < *next)) next = at;
  };
  for (const auto& owned : m_boards) {
    const SimulatedBoard& b = *owned;
    // The return is looked at only when no leave is pending, as it cannot come before that leave.
    // The end of a stale listing is not considered, because advance() gives no notice for it.
    if (b.m_leaveAt) consider(*b.m_leaveAt);
    else if (b.m_returnAt && !b.m_present) consider(*b.m_returnAt);
    if (b.m_accessNoticeDue && b.m_present) consider(b.m_openableAt);
  }
  for (const Pending& p : m_schedule)
    if (!p.done && p.anchoredAt) consider(*p.anchoredAt + p.change.delay);
  return next;
}

// Each watcher remembers the change count it last saw, so one watcher taking a notice does not
// hide it from another.
class SimulatedChanges final : public DeviceChanges {
 public:
  SimulatedChanges(SimulatedPlatform& platform, std::uint64_t seen)
      : m_platform(platform), m_seen(seen) {}

  // Returns at once if something has changed since the last notice. Otherwise it sleeps, without
  // the lock, to the next due time or to the end of the wait, and looks again: at 0 s with a wait
  // of 5 s and a leave due at 20 ms, it sleeps 20 ms, the board leaves, and it returns true.
  bool waitFor(Clock::Duration most) override {
    Clock& clock = m_platform.m_clock;
    const Clock::Duration until = clock.now() + most;
    std::optional<Clock::Duration> next;
    {
      const std::lock_guard lock(m_platform.m_mutex);
      m_platform.advance();
      if (takeNotice()) return true;
      next = m_platform.nextChangeBy(until);
    }
    const Clock::Duration to = next ? std::max(*next, clock.now()) : until;
    clock.sleepFor(to - clock.now());
    const std::lock_guard lock(m_platform.m_mutex);
    m_platform.advance();
    return takeNotice();
  }

 private:
  // Needs the platform's mutex. Any number of changes since the last look make one notice.
  bool takeNotice() {
    if (m_platform.m_changes == m_seen) return false;
    m_seen = m_platform.m_changes;
    return true;
  }

  SimulatedPlatform& m_platform;
  std::uint64_t m_seen;
};

std::unique_ptr<DeviceChanges> SimulatedPlatform::watchChanges() {
  const std::lock_guard lock(m_mutex);
  // Starting from the present count means that changes already applied give this watcher no
  // notice.
  return std::make_unique<SimulatedChanges>(*this, m_changes);
}

ApiResult SimulatedDevice::getAttributes(HidAttributes& out) {
  const std::lock_guard lock(m_platform.m_mutex);
  ApiResult result;
  const bool there = m_platform.reachable(*this, "read attributes of", result, m_stale);
  // The failure on demand applies only to a board that is there, so a gone one is still reported
  // as disconnected. getFeatureReportLength() and getString() keep the same order.
  if (there && m_board.failAttributes)
    result = ApiResult::failure(result.operation, ApiError::Io, "the board did not answer", 5);
  m_platform.record(CallKind::Attributes, m_path, m_id, result.ok());
  if (!result.ok()) return result;
  // A stale device answers from the copy leave() made; the board may be back by now with its
  // loader's identity in m_identity.
  const BoardIdentity& id = m_stale ? m_board.m_staleIdentity : m_board.m_identity;
  out = {id.vendorId, id.productId, id.versionNumber};
  return result;
}

// Like a backend that is handed the descriptor: the length is our own reading of it.
ApiResult SimulatedDevice::getFeatureReportLength(std::uint16_t& out) {
  out = 0;
  const std::lock_guard lock(m_platform.m_mutex);
  ApiResult result;
  const bool there =
      m_platform.reachable(*this, "read the feature-report length of", result, m_stale);
  if (there && m_board.failDescriptor)
    result = ApiResult::failure(result.operation, ApiError::Io, "the board did not answer", 5);
  const BoardIdentity& id = m_stale ? m_board.m_staleIdentity : m_board.m_identity;
  // A descriptor that cannot be read turns the result into a failure, and the call is recorded
  // after this so that it counts as one.
  if (result.ok()) result = featureReportLengthOf(id.reportDescriptor, result.operation, out);
  m_platform.record(CallKind::Descriptor, m_path, m_id, result.ok());
  return result;
}

ApiResult SimulatedDevice::sendFeatureReport(std::span<const std::uint8_t> report) {
  std::unique_lock lock(m_platform.m_mutex);
  ApiResult result;
  if (!m_platform.reachable(*this, "send feature report to", result)) {
    m_platform.record(CallKind::Send, m_path, m_id, false);
    return result;
  }
  SimulatedBoard& b = m_board;
  const BoardConfig& cfg = b.m_config;
  Clock& clock = m_platform.m_clock;
  // The board takes its time without holding up the others.
  if (cfg.reportLatency > Clock::Duration::zero()) {
    lock.unlock();
    clock.sleepFor(cfg.reportLatency);
    lock.lock();
  }

  // Refused reports count too. With failReport at 3, the third report is refused, and sending it
  // again succeeds because it is then the fourth.
  const std::size_t number = ++b.m_reportsSinceAppearance;
  auto keep = [&](bool accepted) {
    if (m_platform.recording)
      b.m_reports.push_back({clock.now(), {report.begin(), report.end()}, accepted});
  };
  if (b.failReport && *b.failReport == number) {
    keep(false);
    m_platform.record(CallKind::Send, m_path, m_id, false);
    return ApiResult::failure(result.operation, ApiError::Refused,
                              "the board refused the report (Broken pipe)", 32 /* EPIPE */);
  }

  // A loader command is report ID 0 followed by the three signature bytes; the size is tested
  // first because the comparison reads up to the fourth byte.
  const bool loaderCommand = report.size() >= 4 && report[0] == 0 &&
                             std::equal(cfg.loaderSignature.begin(), cfg.loaderSignature.end(),
                                        report.begin() + 1);
  keep(true);
  // Recorded as sent before the loader branch below, so loaderRequestReportsFailure changes what
  // the caller sees but not this record.
  m_platform.record(CallKind::Send, m_path, m_id, true);

  if (loaderCommand) {
    ++b.m_loaderCommands;
    m_platform.anchor(b, ChangeAnchor::Kind::LoaderCommand);
    if (cfg.loaderBehaviour != LoaderBehaviour::Ignore) {
      // Only the times are set here; the board stays on the bus until advance() finds the leave
      // due. With the default delays, a command taken at 1.000 s makes it leave at 1.020 s and
      // return at 2.520 s.
      b.m_leaveAt = clock.now() + cfg.leaveDelay;
      b.m_returnsInLoader = true;
      if (cfg.loaderBehaviour == LoaderBehaviour::Restart)
        b.m_returnAt = *b.m_leaveAt + cfg.returnDelay;
      else
        b.m_returnAt.reset();
    }
    if (cfg.loaderRequestReportsFailure)
      return ApiResult::failure(result.operation, ApiError::Io,
                                "the board restarted before it completed the request", 32);
    // Returning here keeps the command's bytes out of the image.
    return result;
  }

  // Byte 0 is the report ID and the next 40 are the record; whatever follows is ignored, so a
  // 65-byte report adds bytes 1 to 40. A shorter report is accepted but adds nothing.
  if (report.size() >= 41) {
    b.m_image.insert(b.m_image.end(), report.begin() + 1, report.begin() + 41);
    ++b.m_imageReportsSinceAppearance;
    m_platform.anchor(b, ChangeAnchor::Kind::Records, b.m_imageReportsSinceAppearance);
    // An unset restartAfterRecords equals no count, so such a board never restarts by itself.
    if (cfg.restartAfterRecords == b.m_imageReportsSinceAppearance) {
      b.m_leaveAt = clock.now() + cfg.leaveDelay;
      b.m_returnAt = *b.m_leaveAt + cfg.returnDelay;
      b.m_returnsInLoader = false;
    }
  }
  if (b.unplugAfterReport && *b.unplugAfterReport == number) {
    // Leaves at once instead of through m_leaveAt, yet the report itself still succeeds. Clearing
    // both times afterwards also cancels a restart this same report may have started.
    m_platform.leave(b);
    b.m_leaveAt.reset();
    b.m_returnAt.reset();
  }
  return result;
}

ApiResult SimulatedDevice::getString(DeviceString which, std::u16string& out) {
  const std::lock_guard lock(m_platform.m_mutex);
  ApiResult result;
  const bool there =
      m_platform.reachable(*this, std::string("read ") + toString(which) + " string of", result);
  // Reached only on a live session: unlike the attributes and the length, strings are not answered
  // from what the system kept, so m_stale is not passed and m_identity is the right source.
  if (there && m_board.failString[static_cast<std::size_t>(which)])
    result = ApiResult::failure(result.operation, ApiError::Io, "the board did not answer", 5);
  m_platform.record(CallKind::String, m_path, m_id, result.ok());
  if (!result.ok()) return result;
  const BoardIdentity& id = m_board.m_identity;
  switch (which) {
    case DeviceString::Manufacturer: out = id.manufacturer; break;
    case DeviceString::Product: out = id.product; break;
    case DeviceString::SerialNumber: out = id.serialNumber; break;
  }
  return result;
}

}  // namespace hidfw::sim
