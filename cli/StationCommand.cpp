// hidfw-cli upgrade and load: one station over 1..N boards. Without --all or --watch it updates
// the one board chosen (several are refused unless --board names one); --all takes every board
// attached, --watch every board plugged in until a stop. Each board has a job on a thread of its
// own and is told apart from the others by its port across its restart. What is said is made of
// the parts the output asks for: the one board's own lines (UpdateProgress) or the lines and block
// of many, the JSON events and the history (StationReport); one summary and one exit code.

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/Advice.h"
#include "cli/BoardChoice.h"
#include "cli/CheckCommand.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "cli/ImagePins.h"
#include "cli/Journal.h"
#include "cli/Progress.h"
#include "cli/Session.h"
#include "cli/Slots.h"
#include "cli/StationReport.h"
#include "cli/Text.h"
#include "cli/WatchPorts.h"
#include "os/BoardLock.h"
#include "update/Messages.h"
#include "update/RunJob.h"
#include "update/StatusTable.h"
#include "update/PathText.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {
namespace {

// How long the row of a board that ended stays in a station's block: long enough to be read from
// across the bench, short enough that the block shows the boards at work.
constexpr Clock::Duration EndedRowShownFor = std::chrono::seconds(30);

// The boards a --watch's summary table shows: the latest ones. Its figures count every board; a
// station that runs for days keeps no more than this of the boards it is done with.
constexpr std::size_t SummaryRowsKept = 100;

// One board's job and what became of it. The station's thread makes it and joins its thread;
// while the job runs, its thread alone touches the state and the job.
struct BoardRun {
  std::size_t row = 0;
  std::string port;    // empty when the system does not say
  std::string serial;  // empty when the board has none
  std::string key;     // what tells it apart from the others across its restart (keyOf)
  std::string appearance;  // as it was listed (appearanceOf)
  std::string reopened;    // as its job opened it for the transfer (after its restart, for upgrade)
  DeviceState state;
  // The command that finishes this board's job: the same as this run's, with --board (where the
  // user gave one, and for every board of many) naming the board by its port, else its serial.
  UpdateOptions finishing;
  std::string finishingSerial;
  std::unique_ptr<SameSerial> sameSerial;
  BoardImage image;          // its image, read and checked before its job began
  std::string announcedSha;  // the digest said before the first record
  std::unique_ptr<UpdateProgress> words;  // the one board's own lines, without --all
  std::unique_ptr<JobListener> listener;
  std::unique_ptr<ImageDigestListener> digest;  // around the listener, for the history
  std::unique_ptr<UpdateJob> job;
  // The system's notices, watched from before the loader command; null where there are none.
  std::unique_ptr<DeviceChanges> changes;
  BoardOutcome outcome;
  std::atomic<bool> over{false};
  std::thread thread;
  // Held from before the loader command to the end of the job: no other run drives this board.
  std::unique_ptr<BoardLock> lock;
};

// What tells a board apart from the others across its restart: its port, else its serial
// number, else (nothing better being known) its path.
std::string keyOf(const std::string& port, const std::string& serial, const std::string& path) {
  return !port.empty() ? port : !serial.empty() ? serial : path;
}

// Which plugging of a board this is: its instance, else (the system naming none) its path.
std::string appearanceOf(const HidInterfaceInfo& info) {
  return !info.instance.empty() ? info.instance : info.path;
}

Sighting sightingOf(const ListedBoard& b) {
  return {keyOf(b.port(), b.serial(), b.path()), appearanceOf(b.first().info), b.serial()};
}

Sighting sightingOf(const ListedInterface& i) {
  return {keyOf(i.info.port, {}, i.info.path), appearanceOf(i.info), {}};
}

// The sentence that says how a job ended, the same in the text, the events and the history;
// empty for a plain Done.
std::string endText(const UpdateResult& result, const SameSerial* sameSerial) {
  if (result.ok()) return result.message;
  if (result.status == UpdateStatus::NoDevice)
    return "The board was not open when the update began; nothing was sent.";
  std::string what =
      result.message.empty() ? std::string(namesOf(result.status).word) : result.message;
  if (result.status == UpdateStatus::BoardDidNotReturn && sameSerial)
    what += sameSerial->othersText();
  return what;
}

// Tells the report (and the one board's own lines, when there are) what one board's job does,
// on the job's thread.
class BoardListener final : public JobListener {
 public:
  BoardListener(StationReport& report, BoardRun& run) : m_report(report), m_run(run) {}

  void stageChanged(UpdateStage stage) override {
    if (stage != UpdateStage::Transferring) {
      if (m_run.words) m_run.words->stageChanged(stage);
      if (stage == UpdateStage::LoaderCommandSent) m_report.loaderSent(m_run.row);
      return;
    }
    m_run.outcome.after = m_run.state.board.attributes();
    m_run.reopened = appearanceOf(m_run.state.board.info());
    // In its loader the board may have another product ID, and so get another image: the digest
    // is of the bytes the job holds and sends, taken as it handed them on.
    const UpdateResult& soFar = m_run.job->result();
    const std::filesystem::path& image = soFar.imageFacts.path;
    const std::optional<SentImage>& sending = m_run.digest->sentImage();
    m_run.announcedSha = sending ? sending->sha256 : std::string{};
    if (m_run.words) {
      m_run.words->digest(m_run.announcedSha);
      m_run.words->stageChanged(stage);
    }
    m_report.transferring(m_run.row, m_run.state, image.string(), m_run.job->progress().total,
                          m_run.announcedSha, m_run.image.note, soFar.timeline.opened);
  }

  void transferStarted(std::size_t totalRecords) override {
    if (m_run.words) m_run.words->transferStarted(totalRecords);
  }

  void waitStageReached(WaitStage stage, const WaitTimeline& timeline) override {
    if (m_run.words) m_run.words->waitStageReached(stage, timeline);
    m_report.waitStage(m_run.row, stage, timeline, m_run.state.interfacePath);
  }

  // Once per record: the report hears of it once per percent.
  void recordSent(std::size_t sent, std::size_t total) override {
    if (m_run.words) m_run.words->recordSent(sent, total);
    const std::size_t percent = total ? sent * 100 / total : 100;
    if (percent == m_lastPercent && sent != total) return;
    m_lastPercent = percent;
    m_report.sent(m_run.row, sent, total);
  }

 private:
  StationReport& m_report;
  BoardRun& m_run;
  std::size_t m_lastPercent = 0;
};

class Station {
 public:
  Station(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options)
      : m_env(env),
        m_common(common),
        m_options(options),
        m_session(env, common),
        m_timeout(options.timeout()),
        m_oneBoard(!options.all && !options.watch && options.boards.size() <= 1),
        m_named(options.boards.size() > 1),
        m_style(env.errIsTerminal && common.verbosity < 2 ? ProgressStyle::InPlace
                                                          : ProgressStyle::Lines),
        m_ports(options.rearm()) {}

  ExitCode run();

 private:
  bool stopRequested() const { return m_session.interrupted(); }
  std::optional<ExitCode> open();
  std::optional<ExitCode> findBoards(std::optional<BoardListing>& listing, Choice& choice);
  Choice choose(BoardListing& listing);
  bool notYetThere(const Choice& choice) const;
  bool refusedForNow(const BoardListing& listing, const Choice& choice) const;
  ExitCode refuse(const Choice& choice);
  ExitCode stoppedBeforeStart(const std::string& serial);
  ExitCode once();
  ExitCode watch();
  void startNew(BoardListing& listing, bool hold);
  void start(ListedBoard& board, const std::string& path);
  bool launch(BoardRun& run);
  bool lockBoard(BoardRun& run);
  void cannotStart(BoardRun& run, const std::string& lacking, const std::string& why);
  void endUntouched(BoardRun& run, const ResultNames& names, std::string message,
                    const std::function<std::string(const std::string&)>& advice);
  void finishedBy(BoardRun& run, BoardCondition board) const;
  UpgradeOptions waitRule(BoardRun& run);
  void work(BoardRun& run);
  bool ready(BoardRun& run, Clock::Duration startedAt);
  void unopened(const ListedInterface& entry, const AccessFacts& access);
  void noteUnnamed(const std::string& port, std::size_t row);
  void reap();
  void sayBack(const ListedBoard& board, Seen seen, const std::string& image);
  std::string imageFor(const ListedBoard& board) const;
  void keep(std::size_t row, BoardOutcome outcome);
  void tellKept() const;
  ExitCode finish();

  CliEnvironment& m_env;
  const CommonOptions& m_common;
  const UpdateOptions& m_options;
  Session m_session;
  Clock::Duration m_timeout;
  bool m_oneBoard;  // neither --all nor --watch, and at most one --board
  bool m_named;     // several --board: those boards, as --all does with every one
  // With several --board, the boards they named in the listing, each once, and their paths.
  std::vector<std::pair<ListedBoard*, std::string>> m_chosen;
  ProgressStyle m_style;
  ImageChoice m_images;
  ImagePins m_pins;
  std::optional<HistoryFile> m_history;
  std::shared_ptr<Journal> m_journal;  // --journal, or standard error the journal
  std::optional<StationReport> m_report;
  std::vector<std::unique_ptr<BoardRun>> m_runs;
  // The boards done with: the figures of every one, the outcomes of the latest (of every one
  // without --watch), and the worst exit code.
  StationReport::Tally m_tally;
  std::deque<std::pair<std::size_t, BoardOutcome>> m_ended;  // by row
  ExitCode m_worst = ExitCode::Success;
  WatchPorts m_ports;                // --watch: which boards may have a job
  bool m_listingFailed = false;      // a --watch that ended because the listing failed
};

ExitCode Station::run() {
  if (const std::optional<ExitCode> refused = open()) return *refused;
  return m_options.watch ? watch() : once();
}

// The backend, the history file, the journal, the report and the images named; the exit code,
// with the error said, when one of them cannot be had.
std::optional<ExitCode> Station::open() {
  if (!m_session.start()) return ExitCode::Failure;
  m_images = m_session.images(m_options.image);
  m_pins = ImagePins(m_images, m_options);
  std::string next;
  const std::string refusal = m_pins.check(m_session.accepted(), next);
  // Looked at before it is opened: a history that is an image, or the program's own output,
  // would have its lines written into that file, or over them.
  const std::string clash =
      m_options.log ? historyClash(pathFromUtf8(*m_options.log), m_pins.named(m_session.accepted()))
                    : std::string{};
  std::string error = clash.empty() ? openHistory(m_options.log, m_history) : clash;
  // A check sends nothing, so it has no result for the journal.
  const bool journal = m_options.journal || (m_env.errIsJournal && !m_options.checkOnly);
  if (journal && m_env.journal) m_journal = m_env.journal();
  if (m_options.journal && !m_journal && error.empty())
    error = "There is no system journal here for --journal: none on this system, or "
            "systemd-journald is not running.";
  m_report.emplace(StationReport::Setup{
      .console = m_session.console(),
      .out = m_env.out,
      .clock = m_session.clock(),
      .style = m_style,
      .boardText = !m_oneBoard || m_options.checkOnly,
      .json = m_options.json,
      .history = m_history && error.empty() ? &*m_history : nullptr,
      .journal = m_journal,
      .flow = m_options.flow,
      .timeout = m_timeout,
      .stages = m_common.verbosity > 0,
      .foldEndedAfter = m_options.watch ? std::optional(EndedRowShownFor) : std::nullopt,
      .slotColumn = m_common.slotNames != nullptr,
      .check = m_options.checkOnly});
  if (!error.empty()) {
    const ExitCode code = clash.empty() ? ExitCode::Failure : ExitCode::Usage;
    m_report->refused(code, error, {});
    return code;
  }
  if (refusal.empty()) return std::nullopt;
  m_report->refused(ExitCode::ImageInvalid, refusal, next);
  return ExitCode::ImageInvalid;
}

// Lists the boards and chooses the one to update (with --all, any to begin with); a load waits
// up to --timeout for one to appear (a board just back from a restart may even show up before it
// may be opened: the system applies its permissions a moment later). A board refused for its
// permissions is looked at again for the open grace time, as --watch does for one just plugged
// in: a bench plugs its boards and starts the run at once. An exit code when the run ends here,
// the refusal said.
std::optional<ExitCode> Station::findBoards(std::optional<BoardListing>& listing, Choice& choice) {
  const Clock::Duration since = m_session.clock().now();
  for (bool announced = false;;) {
    choice = {};
    listing = m_session.listBoards(Handles::KeepOpen);
    if (!listing) return ExitCode::Failure;
    choice = choose(*listing);
    if (stopRequested())
      return stoppedBeforeStart(choice.board ? choice.board->serial() : std::string{});
    const Clock::Duration waited = m_session.clock().now() - since;
    const bool appearing = notYetThere(choice) && waited < m_timeout;
    if (!appearing && !(refusedForNow(*listing, choice) && waited < OpenGrace)) break;
    if (appearing && !announced) {
      announced = true;
      m_session.console().info("Waiting up to " + secondsText(m_timeout) + " for " +
                               (m_oneBoard ? "the board" : m_named ? "the boards" : "a board") +
                               " to appear...");
    }
    choice = {};
    listing.reset();  // closes what it opened
    if (!m_session.sleepUntil(m_session.clock().now() + m_env.pollInterval))
      return stoppedBeforeStart({});
  }
  const bool none = m_oneBoard || m_named ? choice.code != ExitCode::Success
                                          : listing->boards.empty() && listing->unopened.empty();
  if (none) return refuse(choice);
  return std::nullopt;
}

// The board that --board names, or the only one attached; with several --board, every board they
// name (m_chosen), each one found as one --board finds it, or the refusal of the first that is
// not. With --all, any.
Choice Station::choose(BoardListing& listing) {
  if (!m_named) {
    const std::optional<std::string> wanted =
        m_options.boards.empty() ? std::nullopt : std::optional(m_options.boards.front());
    return chooseBoard(listing, wanted, m_session.accepted());
  }
  m_chosen.clear();
  for (const std::string& wanted : m_options.boards) {
    Choice one = chooseBoard(listing, wanted, m_session.accepted());
    if (one.code != ExitCode::Success) return one;
    const auto same = [&](const auto& chosen) { return chosen.first == one.board; };
    if (std::none_of(m_chosen.begin(), m_chosen.end(), same))
      m_chosen.emplace_back(one.board, one.path);
  }
  return {};
}

bool Station::notYetThere(const Choice& choice) const {
  return m_options.flow == Flow::Load &&
         (choice.code == ExitCode::NoBoard || choice.code == ExitCode::CannotOpen);
}

// A board of `listing` that this user may not open yet, where that keeps the run from going on:
// with --all any such board, else only when the one board could not be chosen.
bool Station::refusedForNow(const BoardListing& listing, const Choice& choice) const {
  if ((m_oneBoard || m_named) && choice.code == ExitCode::Success) return false;
  return std::any_of(listing.unopened.begin(), listing.unopened.end(), [](const ListedInterface& i) {
    return i.failure.error == ApiError::PermissionDenied;
  });
}

ExitCode Station::refuse(const Choice& choice) {
  std::string next = choice.next;
  if (choice.code == ExitCode::NoBoard && m_options.flow == Flow::Load &&
      m_timeout == Clock::Duration::zero())
    next += "\nIf the board is still restarting into its loader, wait for it with --timeout SECONDS.";
  m_report->refused(choice.code, choice.what, next);
  return choice.code;
}

// A stop while the boards were being looked for: nothing was sent.
ExitCode Station::stoppedBeforeStart(const std::string& serial) {
  UpdateResult stopped;
  stopped.status = UpdateStatus::Stopped;
  stopped.board = BoardCondition::Untouched;
  stopped.message = updateMessage(stopped);
  const FinishingCommand finishing(m_common, m_options, serial);
  if (m_env.errIsTerminal) m_session.console().newLine();  // past the ^C the terminal showed
  m_report->refused(ExitCode::Interrupted, printable(stopped.message),
                    nextSteps(stopped, finishing, m_options, m_images));
  m_session.summary(m_images);
  return ExitCode::Interrupted;
}

// The one board chosen, or with --all the boards attached now.
ExitCode Station::once() {
  std::optional<BoardListing> listing;
  Choice choice;
  if (const std::optional<ExitCode> ended = findBoards(listing, choice)) return *ended;
  if (m_oneBoard)
    start(*choice.board, choice.path);
  else if (m_named)
    for (const auto& [board, path] : m_chosen) start(*board, path);
  else
    startNew(*listing, false);  // the grace was had while it looked for them
  listing.reset();  // closes the boards it did not hand to a job
  return finish();
}

// --watch: every board plugged in, once per plugging, until a stop.
ExitCode Station::watch() {
  m_session.console().info("Waiting for boards (" + acceptedText(m_session.accepted()) +
                           "); each one plugged in is updated once. Ctrl-C stops.");
  while (!stopRequested()) {
    std::optional<BoardListing> listing = m_session.listBoards(Handles::KeepOpen);
    if (!listing) {
      m_listingFailed = true;
      m_report->stopped(ExitCode::Failure, m_session.listingFailure(), listingFailedAdvice());
      break;
    }
    reap();
    std::vector<Sighting> present;
    for (const ListedBoard& b : listing->boards) present.push_back(sightingOf(b));
    for (const ListedInterface& i : listing->unopened) present.push_back(sightingOf(i));
    m_ports.listed(present, m_session.clock().now());
    startNew(*listing, true);
    listing.reset();  // closes the boards it did not hand to a job
    m_report->refresh();
    tellKept();
    if (!m_session.sleepUntil(m_session.clock().now() + m_env.pollInterval)) break;
  }
  return finish();
}

// A job for every new board of `listing` (WatchPorts), a row for every new one that cannot be
// opened, and a line for every one back that is sent nothing. With `hold`, a board refused for
// its permissions within the open grace time of its first refusal is none of them: it is looked
// at again at the next listing (udev has not yet opened its node to this user, and will in a
// moment).
void Station::startNew(BoardListing& listing, bool hold) {
  const Clock::Duration now = m_session.clock().now();
  std::set<std::string> held;
  for (const ListedInterface& i : listing.unopened) {
    const Sighting seen = sightingOf(i);
    if (held.count(seen.place) || m_ports.judge(seen, now, {}) != Seen::New) continue;
    if (hold && i.failure.error == ApiError::PermissionDenied && m_ports.inGrace(seen.place, now)) {
      held.insert(seen.place);
      continue;
    }
    m_ports.ended(seen, {}, {}, false);
    unopened(i, listing.access);
  }
  for (ListedBoard& b : listing.boards) {
    const Sighting seen = sightingOf(b);
    if (held.count(seen.place)) continue;
    std::string image;
    const Seen what = m_ports.judge(seen, now, [&] { return image = imageFor(b); });
    if (what == Seen::Back || what == Seen::HasImage) sayBack(b, what, image);
    if (what != Seen::New) continue;
    m_ports.started(seen.place);
    start(b, b.path());
  }
}

// The digest of the image `board` would get now; empty when it cannot be read.
std::string Station::imageFor(const ListedBoard& board) const {
  const BoardImage image = m_pins.forBoard(board.first().attributes.productId, m_session.accepted());
  return image.digest && !image.refusal ? image.digest->sha256 : std::string{};
}

// A board seen on its port that is sent nothing: the one whose job ended there, back (restarted
// by itself after its job, into its new firmware say, or plugged in again too soon), or one done
// with the image it would get. Said with its own port and serial number, as an event and a
// history line; the summary counts it.
void Station::sayBack(const ListedBoard& board, Seen seen, const std::string& image) {
  BoardOutcome o;
  o.port = board.port();
  o.serial = board.serial();
  o.slot = m_common.slotNames ? m_common.slotNames->nameOf(o.port) : std::string{};
  o.before = board.first().attributes;
  o.code = ExitCode::Success;
  o.resultWord = "back-again";
  const std::string rearm = secondsText(m_options.rearm()) + " (--rearm)";
  if (seen == Seen::HasImage)
    o.message = "Back on its port after its job ended; it took the image it would get now "
                "(SHA-256 " + image + ") on this station, and nothing is sent to it.";
  else if (o.serial.empty())
    o.message = "Back on its port after its job ended; nothing is sent to it. It has no serial "
                "number: a board on this port is taken for a new one once the port has stood "
                "empty for " + rearm + ".";
  else
    o.message = "Back on its port after its job ended; nothing is sent to it. It is plugged in "
                "again for a new attempt once the port has stood empty for " + rearm + ".";
  m_tally.returned += 1;
  m_report->returned(o, boardText(board, board.path(), o.slot));
}

void Station::start(ListedBoard& board, const std::string& path) {
  auto owned = std::make_unique<BoardRun>();
  BoardRun& run = *owned;
  run.port = board.port();
  run.serial = board.serial();
  run.key = keyOf(run.port, run.serial, path);
  run.appearance = appearanceOf(board.first().info);
  run.outcome.port = run.port;
  run.outcome.serial = run.serial;
  run.outcome.before = board.first().attributes;
  run.outcome.slot = m_common.slotNames ? m_common.slotNames->nameOf(run.port) : std::string{};
  if (m_oneBoard && !m_options.checkOnly) {
    run.words = std::make_unique<UpdateProgress>(m_session.console(), m_session.clock(), m_style,
                                                 m_options.flow, m_timeout, run.state,
                                                 m_common.verbosity > 0);
    run.words->found(boardText(board, path, run.outcome.slot));
  }
  run.row = m_report->found(run.outcome, boardText(board, path), path);
  noteUnnamed(run.port, run.row);
  Choice choice;
  choice.board = &board;
  choice.path = path;
  openChosen(choice, run.state);
  run.image = m_pins.forBoard(board.first().attributes.productId, m_session.accepted());
  m_runs.push_back(std::move(owned));
  // The one board's job runs on this thread; each of many on a thread of its own, started by
  // launch().
  if (launch(run) && m_oneBoard) work(run);
}

// Makes the board's job and what it needs, its thread last, before anything is sent to the board;
// false when the system gave no thread or no memory for them: the board is then done with as one
// whose job could not be started.
bool Station::launch(BoardRun& run) try {
  run.finishing = m_options;
  if (!m_oneBoard) run.finishing.boards = {run.key};
  run.finishingSerial = run.port.empty() ? run.serial : run.port;  // what survives the restart
  if (!lockBoard(run)) return false;
  // A check's job is taken through its checks alone, and tells nobody.
  if (!m_options.checkOnly) run.listener = std::make_unique<BoardListener>(*m_report, run);
  run.digest = std::make_unique<ImageDigestListener>(run.listener.get());
  run.job = makeJob(m_options.flow,
                    {m_session.platform(), run.state, m_session.accepted(), run.image.choice,
                     m_session.clock(), waitRule(run),
                     m_options.checkOnly ? nullptr : run.digest.get()});
  run.job->useCheckedImage(std::move(run.image.file));
  if (run.words) {
    run.words->follow(*run.job);
    if (run.image.digest) run.words->digest(run.image.digest->sha256);
  }
  // Watching from before the loader command, so that the board's leaving is not missed. A load
  // has no wait, and nothing to watch for.
  const bool waits = !run.image.refusal && !m_options.checkOnly && m_options.flow == Flow::Upgrade;
  if (waits) run.changes = m_session.platform().watchChanges();
  if (!m_oneBoard) run.thread = m_env.startThread([this, &run] { work(run); });
  return true;
} catch (const std::system_error& e) {
  cannotStart(run, "thread", e.code().message());
  return false;
} catch (const std::bad_alloc&) {
  cannotStart(run, "memory", std::make_error_code(std::errc::not_enough_memory).message());
  return false;
}

// The board's lock, by its port (else its serial number: what survives its restart), for its
// job's whole life; false when another run on this computer holds it: the board is then done
// with, nothing sent to it. A check sends nothing, and takes none.
bool Station::lockBoard(BoardRun& run) {
  const std::string& key = !run.port.empty() ? run.port : run.serial;
  if (m_options.checkOnly || !m_session.boardLocks() || key.empty()) return true;
  BoardLock::Taken taken = BoardLock::take(*m_session.boardLocks(), key);
  run.lock = std::move(taken.lock);
  if (run.lock || taken.heldBy.empty()) return true;  // taken, or none to be had here
  endUntouched(run, InUseNames, inUseText(taken.heldBy), inUseAdviceText);
  return false;
}

// A board whose job could not be started: closed, and ended with nothing sent to it.
void Station::cannotStart(BoardRun& run, const std::string& lacking, const std::string& why) {
  endUntouched(run, CannotStartNames, cannotStartText(lacking, why), cannotStartAdviceText);
}

// A board done with before anything was sent to it: closed, its result `names` said with
// `message`, and `advice` given the command that updates it again.
void Station::endUntouched(BoardRun& run, const ResultNames& names, std::string message,
                           const std::function<std::string(const std::string&)>& advice) {
  run.state.board = {};
  BoardOutcome& o = run.outcome;
  o.code = names.exitCode;
  o.resultWord = names.word;
  o.message = std::move(message);
  const FinishingCommand finishing(m_common, run.finishing, run.finishingSerial);
  o.next = advice(finishing.command(BoardCondition::Untouched));
  finishedBy(run, BoardCondition::Untouched);
  if (run.words) run.words->ended(o, m_env.errIsTerminal);
  m_report->ended(run.row, o);
  run.over = true;
}

// Among many boards, the command that finishes this one's job, left as `board`, without its
// --board: the summary gives one for every board finished the same way.
void Station::finishedBy(BoardRun& run, BoardCondition board) const {
  // A board in its loader is known by its port or serial number only: its path does not last.
  const std::string name = !run.finishingSerial.empty()     ? run.finishingSerial
                           : board == BoardCondition::Untouched ? run.key
                                                                : std::string{};
  if (m_oneBoard || m_options.checkOnly || name.empty()) return;
  UpdateOptions options = run.finishing;
  options.boards.clear();
  run.outcome.finish = FinishingCommand(m_common, options, {}).command(board);
  run.outcome.finishBoard = name;
}

// Each job's wait takes its own board only: the one on its port; where the system does not say
// which port a board is on, the one with its serial number. A board the user named by --board
// must keep its serial number as well.
UpgradeOptions Station::waitRule(BoardRun& run) {
  UpgradeOptions upgrade;
  upgrade.pollInterval = m_env.pollInterval;
  upgrade.waitTimeout = m_timeout;
  upgrade.waitPort = run.port;
  upgrade.serialNumber = run.serial;
  if (m_options.flow != Flow::Upgrade) return upgrade;
  if (run.port.empty() && run.serial.empty())
    m_report->note(run.row,
                   "Note: the system does not say which port this board is on, and it has no "
                   "serial number; the first accepted board that comes back is taken for it.");
  else if (run.port.empty())
    m_report->note(run.row, "Note: the system does not say which port this board is on; it is "
                            "told apart from the others by its serial number across its restart.");
  if (run.serial.empty() || (!run.port.empty() && m_options.boards.empty())) return upgrade;
  run.sameSerial = std::make_unique<SameSerial>(m_session.console(), run.serial);
  upgrade.waitFilter = std::ref(*run.sameSerial);
  return upgrade;
}

// On the board's own thread.
void Station::work(BoardRun& run) {
  const Clock::Duration startedAt = m_session.clock().now();
  if (!run.image.refusal && m_options.checkOnly && ready(run, startedAt)) return;
  // A board whose pinned image is refused ends as its job would have for an image unfit to send.
  const UpdateResult& result =
      run.image.refusal ? *run.image.refusal
      : m_options.checkOnly
          ? run.job->result()
          : runJob(*run.job, m_session.clock(), [this] { return stopRequested(); },
                   run.changes.get());
  // The core leaves a board open after a failure, for another try; this run ends here and lets go
  // of it, and of the notices.
  run.state.board = {};
  run.changes.reset();
  const FinishingCommand finishing(m_common, run.finishing, run.finishingSerial);
  std::string next = result.ok()         ? std::string{}
                     : run.image.refusal ? run.image.next
                                         : nextSteps(result, finishing, run.finishing, m_images);
  // A board back that could not be opened to the end of the wait: what may open it comes first.
  if (result.status == UpdateStatus::BoardDidNotReturn &&
      result.timeline.reached() == WaitTimeline::Reached::NotOpened)
    next = openAdvice(result.timeline.openFailure, m_session.accessFacts()) + "\n" + next;
  settle(run.outcome, result, m_session.clock().now() - startedAt, std::move(next),
         endText(result, run.sameSerial.get()));
  run.outcome.sentImage = run.digest->sentImage();
  run.outcome.imageSha256 = run.announcedSha;
  if (!run.image.refusal && finishedByCommand(result)) finishedBy(run, result.board);
  if (run.words) run.words->ended(run.outcome, m_env.errIsTerminal);
  m_report->ended(run.row, run.outcome);
  run.over = true;
}

// check: a board whose checks passed is ready, and sent nothing; false when a check failed.
bool Station::ready(BoardRun& run, Clock::Duration startedAt) {
  const bool passed = passesChecks(*run.job);
  if (!passed) return false;
  run.state.board = {};
  settleReady(run.outcome, m_options.flow, run.job->result(), run.image,
              m_session.clock().now() - startedAt);
  m_report->ended(run.row, run.outcome);
  run.over = true;
  return true;
}

void Station::unopened(const ListedInterface& entry, const AccessFacts& access) {
  BoardOutcome o;
  o.port = entry.info.port;
  o.slot = m_common.slotNames ? m_common.slotNames->nameOf(o.port) : std::string{};
  o.code = CannotOpenNames.exitCode;
  o.resultWord = CannotOpenNames.word;
  o.message = cannotOpenText(entry.info.path, entry.failure);
  o.next = openAdvice(entry.failure, access);
  const std::size_t row = m_report->unopened(o);
  noteUnnamed(o.port, row);
  keep(row, std::move(o));
}

// A board done with: counted, and its outcome kept for the summary's table.
void Station::keep(std::size_t row, BoardOutcome outcome) {
  m_tally.count(outcome);
  if (static_cast<int>(outcome.code) > static_cast<int>(m_worst)) m_worst = outcome.code;
  m_ended.emplace_back(row, std::move(outcome));
  if (m_options.watch && m_ended.size() > SummaryRowsKept) m_ended.pop_front();
}

void Station::tellKept() const {
  if (!m_env.stationKept) return;
  const StationReport::Kept report = m_report->kept();
  m_env.stationKept({.jobs = m_runs.size(),
                     .outcomes = m_ended.size(),
                     .reportRows = report.rows,
                     .reportMessages = report.deferred,
                     .returnable = m_ports.remembered(),
                     .boards = m_tally.boards});
}

// A board on a port that the slots file does not name: said once per port.
void Station::noteUnnamed(const std::string& port, std::size_t row) {
  if (!m_common.slotNames) return;
  if (const std::string note = m_common.slotNames->unnamedNote(port); !note.empty())
    m_report->note(row, note);
}

// Joins the jobs that are over and lets go of them, their outcomes kept; what is known of their
// boards goes to WatchPorts: the appearances, and the image of one that ended done with it (the
// image sent, and the one chosen for it as it was listed: in its loader it may get another).
void Station::reap() {
  std::erase_if(m_runs, [&](std::unique_ptr<BoardRun>& run) {
    if (!run->over) return false;
    if (run->thread.joinable()) run->thread.join();  // none for a job that could not start
    const BoardOutcome& o = run->outcome;
    std::vector<std::string> images;
    if (o.code == ExitCode::Success && !o.ready && o.sentImage) {
      images.push_back(o.sentImage->sha256);
      if (run->image.digest) images.push_back(run->image.digest->sha256);
    }
    std::vector<Sighting> also;
    if (!run->reopened.empty()) also.push_back({run->key, run->reopened, {}});
    m_ports.ended({run->key, run->appearance, run->serial}, also, images);
    keep(run->row, std::move(run->outcome));
    return true;
  });
}

// Waits for every job, then the summary: exit 0 when every board is done, else the largest of
// the boards' exit codes; the same for one board and many.
ExitCode Station::finish() {
  for (auto& run : m_runs) {
    if (run->thread.joinable()) run->thread.join();
    keep(run->row, std::move(run->outcome));
  }
  m_runs.clear();
  std::sort(m_ended.begin(), m_ended.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<BoardOutcome> outcomes;
  for (auto& [row, o] : m_ended) outcomes.push_back(std::move(o));
  // A --watch that ended because the listing failed did not end well either; one stopped with
  // --stop-is-success ended as it should, whatever its boards' results.
  const bool stoppedWell = m_options.stopIsSuccess && !m_listingFailed && stopRequested();
  const ExitCode code =
      runExitCode(stoppedWell ? ExitCode::Success : m_worst,
                  m_listingFailed || !m_report->recordsKept() || !m_session.traceWritten());
  m_report->summary(outcomes, m_tally, code);
  m_session.summary(m_images);
  return runExitCode(code, !m_report->recordsKept());  // the summary's own event too
}

}  // namespace

ExitCode runUpdate(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options) {
  return Station(env, common, options).run();
}

}  // namespace hidfw::cli
