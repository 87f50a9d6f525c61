#pragma once

// A simulated board behind the HidPlatform interface: it lists, opens, answers and restarts like a
// real board, fails on demand, and records everything it was asked to do.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "hidfw/BuildConfig.h"

namespace hidfw::sim {

// A vendor-defined descriptor with one feature report of `payloadBytes` bytes and no report IDs,
// so that its feature-report length is payloadBytes + 1.
std::vector<std::uint8_t> vendorFeatureDescriptor(std::uint16_t payloadBytes);

enum class LoaderBehaviour {
  Restart,      // leaves the bus, comes back in its loader
  Ignore,       // takes the command and stays as it is
  NeverReturn,  // leaves the bus and never comes back
};

struct BoardIdentity {
  std::uint16_t vendorId = config::AcceptedVendorId;
  std::uint16_t productId = config::AcceptedProductIds[0];
  std::uint16_t versionNumber = 0x0114;
  std::u16string manufacturer = u"Example Boards";
  std::u16string product = u"Example Controller";
  std::u16string serialNumber = u"SIM-0001";
  std::vector<std::uint8_t> reportDescriptor = vendorFeatureDescriptor(64);
};

struct BoardConfig {
  BoardIdentity identity;
  int interfaceCount = 1;  // HID interfaces the board exposes, listed one after the other
  // Where it is plugged in; empty gives each board a port of its own ("sim-1", "sim-2", ...).
  std::string port;
  // The system does not say where it is plugged in: it is listed with an empty port.
  bool portUnknown = false;
  // Each appearance of each interface is listed as a new instance, unless the system names none
  // (as on Windows): then it is listed with an empty instance.
  bool instanceUnknown = false;
  // It comes back on the node names it had, as the kernel may hand a freed hidrawN to the next
  // device; otherwise every appearance gets new ones.
  bool reusesNodes = false;
  // After it left, the system goes on listing its old interfaces this long (as Windows may while
  // it handles another board): they still open and give the attributes and report length the
  // system kept, and every report or string on them fails as on a gone device.
  Clock::Duration staleListing{};

  std::array<std::uint8_t, 3> loaderSignature = config::LoaderSignature;
  LoaderBehaviour loaderBehaviour = LoaderBehaviour::Restart;
  Clock::Duration leaveDelay = std::chrono::milliseconds(20);
  Clock::Duration returnDelay = std::chrono::milliseconds(1500);
  // The identity in the loader: each field that is set replaces the normal one.
  std::optional<std::uint16_t> loaderProductId;
  // Where it comes back after the restart (as if it were moved to another socket meanwhile).
  std::optional<std::string> loaderPort;
  std::optional<std::vector<std::uint8_t>> loaderReportDescriptor;
  std::optional<std::u16string> loaderSerialNumber;
  // The loader-entry request itself fails as seen by the host, although the board obeys it.
  bool loaderRequestReportsFailure = false;
  // Once it has taken this many image records since it appeared, it restarts by itself into its
  // normal mode (to run the firmware it was given): it leaves after leaveDelay and is back after
  // returnDelay.
  std::optional<std::size_t> restartAfterRecords;
  // Each time it comes back in its loader, its nodes refuse this user's opens (EACCES) this long,
  // as a hidraw node does until udev has applied its access list; with accessNotice the system
  // gives a notice when they open up, as udev's own event after it set them up does (a mode
  // changed by hand gives none).
  Clock::Duration loaderOpenRefusedFor{};
  // The same each time it appears in its normal mode (added or plugged in): a board just plugged
  // in whose nodes udev has not yet opened to this user. Clock::Duration::max() refuses for ever.
  Clock::Duration openRefusedFor{};
  bool accessNotice = true;

  Clock::Duration reportLatency = std::chrono::milliseconds(1);
};

// What a scheduled change counts its delay from: the moment it was scheduled (the program's
// start), or the first time since then that something happened to a board.
struct ChangeAnchor {
  enum class Kind {
    Start,
    LoaderCommand,  // the board took its loader command
    Records,        // the board took its `records`-th image record since it appeared
    Left,           // the board left the bus (for whatever reason)
  };
  Kind kind = Kind::Start;
  std::size_t board = 0;  // the board's number on the platform (from 0), but for Start
  std::size_t records = 0;
};

// A board plugged in (in its normal mode, on its port) or pulled out, once, `delay` after its
// anchor; whatever restart the board was in the middle of is forgotten. A board pulled out stays
// away until a change plugs it in again.
struct ScheduledChange {
  ChangeAnchor anchor;
  Clock::Duration delay{};
  std::size_t board = 0;
  bool plug = false;
};

struct ReceivedReport {
  Clock::Duration at{};
  std::vector<std::uint8_t> bytes;
  bool accepted = true;
};

class SimulatedBoard {
 public:
  explicit SimulatedBoard(BoardConfig config) : m_config(std::move(config)) {}

  const BoardConfig& config() const { return m_config; }
  BoardConfig& config() { return m_config; }

  // These three may be asked while other threads use the board.
  bool present() const;
  bool inLoader() const { return m_inLoader; }
  int appearances() const;
  const BoardIdentity& identity() const { return m_identity; }
  std::string path(int interfaceIndex = 0) const;

  // Every feature report, in order of arrival, since the board was added (while the platform
  // is recording).
  const std::vector<ReceivedReport>& reports() const { return m_reports; }
  // The 40-byte records of the image reports accepted since the board last appeared on the bus,
  // joined: what it would now hold in flash.
  std::vector<std::uint8_t> receivedImage() const;
  // What its flash holds: what it received since it last appeared, or, when it has received
  // nothing since, what it had received in its loader when it last left it (its new firmware,
  // which it keeps across a restart).
  std::vector<std::uint8_t> heldImage() const;
  std::size_t imageReportsSinceAppearance() const;
  // The loader commands it took since it was added.
  std::size_t loaderCommands() const;

  // Failures on demand.
  std::optional<ApiError> failOpen;          // every open fails so
  int failOpenTimes = -1;                    // ... this many times (-1: always)
  bool failAttributes = false;
  bool failDescriptor = false;
  std::array<bool, 3> failString{};          // indexed by DeviceString
  std::optional<std::size_t> failReport;     // the k-th report (from 1) after it appeared is refused
  std::optional<std::size_t> unplugAfterReport;  // leaves the bus after the k-th report

  // Safe while other threads use the platform's devices.
  void unplug();  // leaves the bus now and does not come back
  void plug();    // comes back now in its normal mode, on its normal port
  // Where the board is plugged in now.
  std::string port() const;

 private:
  friend class SimulatedPlatform;
  friend class SimulatedDevice;
  BoardConfig m_config;
  BoardIdentity m_identity = m_config.identity;
  bool m_present = false;
  bool m_inLoader = false;
  int m_appearances = 0;
  std::vector<std::string> m_paths;      // kept while it is away, for reusesNodes
  std::vector<std::string> m_instances;  // one per path
  std::vector<HidInterfaceInfo> m_stale;  // its old interfaces while they are listed after it left
  Clock::Duration m_staleUntil{};
  BoardIdentity m_staleIdentity;
  std::uint64_t m_staleSession = 0;
  std::vector<ReceivedReport> m_reports;
  std::size_t m_reportsSinceAppearance = 0;
  std::size_t m_imageReportsSinceAppearance = 0;
  std::size_t m_loaderCommands = 0;
  std::size_t m_index = 0;  // its number on the platform
  std::vector<std::uint8_t> m_image;
  std::vector<std::uint8_t> m_flashed;  // what it took in its loader when it last left it
  std::optional<Clock::Duration> m_leaveAt;
  std::optional<Clock::Duration> m_returnAt;
  bool m_returnsInLoader = true;  // where it comes back at m_returnAt
  Clock::Duration m_openableAt{};  // its nodes refuse opens before then
  bool m_accessNoticeDue = false;  // a notice comes at m_openableAt
  std::uint64_t m_busSession = 0;
  std::string m_port;
  std::mutex* m_lock = nullptr;  // the platform's
};

enum class CallKind { List, Open, Close, Attributes, Descriptor, Send, String };
inline constexpr std::size_t CallKinds = static_cast<std::size_t>(CallKind::String) + 1;

// Which opened device a call went through: the devices a platform opens are numbered from 1 in
// the order of opening; 0 is none.
using HandleId = std::uint64_t;

struct PlatformCall {
  Clock::Duration at{};
  CallKind kind{};
  std::string path;  // the interface the call concerned, empty for List
  HandleId handle = 0;
  OpenMode mode{};
  bool ok = true;
};

class SimulatedDevice;

// The platform and its devices may be used from several threads at once (a device by one thread
// at a time): one lock guards the boards and the records, and is let go while a report takes its
// time, so that boards work in parallel. What the boards received is read once no thread uses
// them any more.
class SimulatedPlatform final : public HidPlatform {
 public:
  explicit SimulatedPlatform(Clock& clock) : m_clock(clock) {}

  // The board appears on the bus at once, unless `present` is false: then it waits off the bus
  // for a plug() or a scheduled change.
  SimulatedBoard& addBoard(BoardConfig config = {}, bool present = true);
  // The change happens on this platform's clock as the platform is used (listed, opened, sent a
  // report, waited on for a notice), with the notice a real system gives.
  void schedule(const ScheduledChange& change);
  std::size_t boardCount() const;
  SimulatedBoard& board(std::size_t index = 0);

  // Every call made, while the platform is recording.
  const std::vector<PlatformCall>& calls() const { return m_calls; }
  // The calls of that kind made so far, recording or not.
  std::size_t callCount(CallKind kind) const;
  // Devices opened and not yet closed.
  std::size_t openHandleCount() const;
  // Calls made through a device whose board had left the bus since it was opened (even if the
  // board has come back since): each failed as on a gone device.
  std::size_t staleHandleUses() const;
  // The number by which calls() names `device`; 0 when this platform did not open it.
  HandleId idOf(const HidDevice& device) const;
  // Keep every call and every report in calls() and reports() (for tests). Switched off, as in
  // the programs' simulation and the benchmarks, only what the boards' summary is made of is
  // kept: the counts and the image each board holds.
  bool recording = true;
  // Time one listing takes.
  Clock::Duration listLatency = std::chrono::milliseconds(0);
  // Every listing fails so (the system's device list cannot be had), from the listing numbered
  // failListFrom on (the first is 1).
  std::optional<ApiError> failList;
  std::size_t failListFrom = 1;

  ApiResult listInterfaces(std::vector<HidInterfaceInfo>& out) override;
  ApiResult open(const std::string& path, OpenMode mode,
                 std::unique_ptr<HidDevice>& out) override;
  // A notice at every leave and return of a board, and when a returning board's nodes open up
  // (accessNotice), on this platform's clock: waiting for one moves the clock on to the next that
  // is due.
  std::unique_ptr<DeviceChanges> watchChanges() override;

 private:
  friend class SimulatedDevice;
  friend class SimulatedChanges;
  std::size_t m_listings = 0;  // while failList is set
  // The earliest leave or return to come, if there is one by `until`.
  std::optional<Clock::Duration> nextChangeBy(Clock::Duration until) const;
  void advance();
  // Applies the scheduled changes due by now; false when none was.
  bool applyDueChanges();
  // Starts the delay of every scheduled change waiting for this to happen to `board`.
  void anchor(const SimulatedBoard& board, ChangeAnchor::Kind kind, std::size_t records = 0);
  void appear(SimulatedBoard& board, bool inLoader);
  void leave(SimulatedBoard& board);
  // Whether the device's board is still on the bus session it was opened on; the outcome of the
  // call named `operation` goes to `result` either way. A call the system answers from what it
  // kept (`keptBySystem`) reaches it regardless.
  bool reachable(const SimulatedDevice& device, const std::string& operation, ApiResult& result,
                 bool keptBySystem = false);
  void record(CallKind kind, const std::string& path, HandleId handle, bool ok,
              OpenMode mode = OpenMode::Blocking);
  void closed(const SimulatedDevice& device);

  mutable std::mutex m_mutex;
  Clock& m_clock;
  std::vector<std::unique_ptr<SimulatedBoard>> m_boards;
  std::size_t m_openDevices = 0;
  HandleId m_nextHandle = 1;
  int m_nextNode = 0;
  int m_nextInstance = 1;
  std::vector<PlatformCall> m_calls;
  std::array<std::size_t, CallKinds> m_callCounts{};
  std::size_t m_staleHandleUses = 0;
  std::uint64_t m_changes = 0;  // the notices given so far
  struct Pending {
    ScheduledChange change;
    std::optional<Clock::Duration> anchoredAt;  // when its anchor happened
    bool done = false;
  };
  std::vector<Pending> m_schedule;
};

}  // namespace hidfw::sim
