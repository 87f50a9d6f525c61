#pragma once

// The update jobs: the transfer of an image to the open board, and the upgrade around it
// (loader-entry report, the wait for the board to come back, the transfer). The caller advances a
// job one step at a time; each step does one thing and says what the job needs next. Nothing here
// sleeps or runs an event loop: a window steps it from its own loop, a command line from a plain
// one, a test with a manual clock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/AcceptedDevices.h"
#include "device/Clock.h"
#include "device/DeviceState.h"
#include "device/Discovery.h"
#include "device/HidPlatform.h"
#include "hidfw/BuildConfig.h"
#include "update/FirmwareImage.h"
#include "update/JobListener.h"
#include "update/UpdateResult.h"

namespace hidfw {

// The smallest feature report that carries a record: the report ID and 40 bytes.
inline constexpr std::size_t MinTransferReportLength = 1 + ImageRecordSize;
// The smallest feature report that carries the loader command: the report ID and the signature.
inline constexpr std::size_t MinLoaderReportLength = 1 + 3;

// What a job needs after a step.
struct Step {
  enum class Next {
    GoOn,       // step again at once
    WaitUntil,  // step again once the clock reads `at`
    Ended,      // the job is over; result() holds how
  };
  Next next = Next::GoOn;
  Clock::Duration at{};

  static Step goOn() { return {}; }
  static Step waitUntil(Clock::Duration at) { return {Next::WaitUntil, at}; }
  static Step ended() { return {Next::Ended, {}}; }
};

enum class JobStage {
  Checking,       // nothing touched yet: the board, its report length, the image
  LoaderCommand,  // checked; the loader-entry report goes out next
  Waiting,        // the board was told to restart; rediscovering it
  Transferring,   // records going out
  Finishing,      // every record went out; closing
  Ended,
};

struct JobProgress {
  JobStage stage = JobStage::Checking;
  std::size_t sent = 0;   // records the board took
  std::size_t total = 0;  // records in the image, once it was checked
};

// A job keeps references to the platform, the device state, the accepted IDs, the clock and the
// listener it was given: they must outlive it.
class UpdateJob {
 public:
  virtual ~UpdateJob() = default;
  UpdateJob() = default;
  UpdateJob(const UpdateJob&) = delete;
  UpdateJob& operator=(const UpdateJob&) = delete;

  // Does the next thing. Once it said Ended, further calls change nothing and say Ended again.
  virtual Step step() = 0;
  // Ends the job before its next report or discovery, with everything closed. Checks already
  // under way still finish; once every record went out, the job finishes as it would have.
  virtual void stop() = 0;
  // The system said that HID interfaces came or went: a job that waits for a board looks again
  // at its next step, ahead of its own cadence. Any other job lets it pass.
  virtual void devicesChanged() {}
  virtual JobProgress progress() const = 0;
  // How it ended, complete once step() said Ended; before that, the facts gathered so far (after
  // the checks, for instance, the image that will be sent and its number of records).
  virtual const UpdateResult& result() const = 0;
  // Hands over an image that was read and checked already, before the first step: when the board
  // turns out to need that very file (the same path), its bytes are those sent, and the file is
  // not read again.
  virtual void useCheckedImage(ImageFile image) = 0;

  bool ended() const { return progress().stage == JobStage::Ended; }
};

// Streams the image chosen by the board's product ID to its report device, one record per feature
// report of featureReportByteLength bytes (byte 0 the report ID 0, bytes 1..40 the record, zeros
// after). On Done, and on Stopped, both devices are closed (the report device first); on every
// failure the board is left open so that the transfer can be tried again.
class TransferJob final : public UpdateJob {
 public:
  // `before` is what the board was already sent (the upgrade's loader command).
  TransferJob(DeviceState& state, const AcceptedDevices& accepted, ImageChoice images,
              JobListener* listener = nullptr,
              BoardCondition before = BoardCondition::Untouched);

  void useCheckedImage(ImageFile image) override { m_image = std::move(image); }
  // Facts of the upgrade that led here, kept in the result.
  void carryOver(const UpdateResult& upgrade);

  Step step() override;
  void stop() override { m_stopRequested = true; }
  JobProgress progress() const override { return {m_stage, m_result.sent, m_result.total}; }
  const UpdateResult& result() const override { return m_result; }

 private:
  Step check();
  Step sendOne();
  Step finish();
  Step end(UpdateStatus status, BoardCondition board);
  BoardCondition soFar() const;

  DeviceState& m_state;
  const AcceptedDevices& m_accepted;
  ImageChoice m_images;
  JobListener* m_listener;
  BoardCondition m_before;
  JobStage m_stage = JobStage::Checking;
  bool m_stopRequested = false;
  ImageFile m_image;  // the bytes checked, and sent
  std::vector<std::uint8_t> m_report;  // one buffer for the run: bytes after the record stay zero
  UpdateResult m_result;
};

struct UpgradeOptions {
  Clock::Duration pollInterval = std::chrono::milliseconds(500);
  Clock::Duration waitTimeout = config::UpgradeWaitTimeout;
  std::array<std::uint8_t, 3> loaderSignature = config::LoaderSignature;
  // Put on every board that the wait finds (e.g. "the same serial"); empty accepts any.
  CandidateFilter waitFilter;
  // The port the board must come back on (HidInterfaceInfo::port), so that of several boards
  // restarting at once each job takes its own; empty takes a board on any port.
  std::string waitPort;
  // The serial number the board gave before the command, as the front end read it (empty: it
  // gives none); unset when it is not known. With it, the wait takes back only the board that left
  // (UpgradeJob), and says any other it finds (WaitStage::OtherBoard).
  std::optional<std::string> serialNumber;
  // A board whose interface is still listed this long after the loader command (it never left
  // the bus) is taken as it is, as one that did not restart; held to waitTimeout at most.
  Clock::Duration settleTime = std::chrono::seconds(3);
};

// Holds back what a transfer tells its listener until the board took the first record, so that a
// transfer begun on an interface that turns out to be gone leaves no trace; passes everything
// straight on once it is open.
class FirstRecordGate final : public JobListener {
 public:
  void reset(JobListener* next, bool holding);
  // Passes on what it held, and everything after it.
  void open();
  // Forgets what it held.
  void drop() { m_held.clear(); }

  void stageChanged(UpdateStage stage) override;
  void transferStarted(std::size_t total) override;
  void recordSent(std::size_t sent, std::size_t total) override;
  void imageBytes(const std::uint8_t* bytes, std::size_t size) override;

 private:
  struct Held {
    std::optional<UpdateStage> stage;
    std::optional<std::size_t> total;
    std::vector<std::uint8_t> bytes;
  };
  JobListener* m_next = nullptr;
  bool m_holding = false;
  std::vector<Held> m_held;
};

// Checks the image first and touches the board only when it is fit; then sends the loader-entry
// report on the report device, closes both devices, rediscovers every pollInterval (measured from
// the end of the previous discovery), and once more at each notice of the system that interfaces
// came or went (devicesChanged), until an accepted board is found or waitTimeout has passed, and
// transfers the image to the board found. No board is taken while the interface the command went to
// is still listed, until it has left the listing once or settleTime has passed. An interface taken
// as the board that never left, on which the first record fails as on a gone device, was a stale
// listing: the wait goes on without it. With options.serialNumber, a board found is the one that
// left when it has another product ID or version than that board had (it is in its loader), or
// else gives the same serial number, none, or another one with a feature-report length of its own
// (a loader that names itself); anything else is another board of the same kind in its normal
// mode (one put on the port in its place, say): it is said once and never taken. What the wait
// saw goes to result().timeline and, as it happens, to the listener.
class UpgradeJob final : public UpdateJob {
 public:
  UpgradeJob(HidPlatform& platform, DeviceState& state, const AcceptedDevices& accepted,
             ImageChoice images, Clock& clock, UpgradeOptions options = {},
             JobListener* listener = nullptr);

  Step step() override;
  void stop() override;
  void devicesChanged() override { m_noticed = true; }
  JobProgress progress() const override;
  const UpdateResult& result() const override;
  void useCheckedImage(ImageFile image) override { m_checked = std::move(image); }

 private:
  Step check();
  Step sendLoaderCommand();
  Step discoverOnce();
  Step takeBoard();
  Step transferStep();
  Step end(UpdateStatus status, BoardCondition board);
  // What one discovery saw, into the timeline.
  void noteDiscovery(const std::vector<HidInterfaceInfo>* listed, bool byNotice, bool found);
  void reached(WaitStage stage);
  Clock::Duration sinceCommand() const { return m_clock.now() - m_closedAt; }
  // An interface the wait does not take for the board back: the one the command went to while
  // it is listed, and one found to be a stale listing.
  bool isOld(const HidInterfaceInfo& info) const;
  // Whether the candidate found is the board the command went to (see the class); one that is not
  // is kept in m_others, to be said after the discovery.
  bool isTheBoardThatLeft(HidDevice& device, const HidInterfaceInfo& info);
  void sayOthers();

  HidPlatform& m_platform;
  DeviceState& m_state;
  const AcceptedDevices& m_accepted;
  ImageChoice m_images;
  Clock& m_clock;
  UpgradeOptions m_options;
  JobListener* m_listener;
  JobStage m_stage = JobStage::Checking;
  bool m_stopRequested = false;
  bool m_noticed = false;  // a notice came since the last discovery
  ImageFile m_checked;  // the bytes checked before the loader command
  LeavingInterface m_leaving;  // the interface the command went to
  bool m_staleFound = false;   // it was taken once and turned out to be a stale listing
  HidAttributes m_attributesBefore;
  std::uint16_t m_reportLengthBefore = 0;
  // Interfaces (path and instance) of other boards the wait found; those not yet said, with their
  // serial numbers.
  std::vector<std::string> m_others;
  std::vector<std::pair<HidInterfaceInfo, std::string>> m_othersToSay;
  Clock::Duration m_closedAt{};
  Clock::Duration m_nextDiscovery{};
  std::vector<std::string> m_known;  // interfaces (path and instance) listed before the board left
  bool m_knownTaken = false;
  std::vector<std::string> m_appeared;  // interfaces that appeared since
  bool m_sameBoardAgain = false;  // the board taken is the one the command went to, unrestarted
  WaitTimeline m_timeline;
  FirstRecordGate m_gate;
  std::optional<TransferJob> m_transfer;
  UpdateResult m_result;
};

// The loader-entry report: report ID 0, the signature, zeros up to `length` (at least 4).
std::vector<std::uint8_t> buildLoaderReport(std::size_t length,
                                            const std::array<std::uint8_t, 3>& signature);

}  // namespace hidfw
