// hidfw-cli upgrade and load: choose the board, open it once, run the update job to its end in a
// plain loop, and say how it ended and what finishes the job.

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "cli/Advice.h"
#include "cli/BoardChoice.h"
#include "cli/History.h"
#include "cli/Commands.h"
#include "cli/JobRunner.h"
#include "cli/Progress.h"
#include "cli/Session.h"
#include "cli/Text.h"
#include "device/DeviceStrings.h"
#include "update/Messages.h"
#include "update/UpdateJob.h"

namespace hidfw::cli {
namespace {

class UpdateCommand {
 public:
  UpdateCommand(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options)
      : m_env(env),
        m_common(common),
        m_options(options),
        m_session(env, common),
        m_timeout(options.timeout()) {}

  ExitCode run();

 private:
  std::optional<ExitCode> findBoard();
  bool notYetThere() const;
  ExitCode refuseChoice();
  std::unique_ptr<UpdateJob> makeJob(JobListener& listener, SameSerial& sameSerial);
  ExitCode tell(const UpdateResult& result, Clock::Duration transferTime,
                const SameSerial* sameSerial);
  ExitCode stoppedBeforeStart();
  void writeHistory(const UpdateResult& result, const std::string& next);

  CliEnvironment& m_env;
  const CommonOptions& m_common;
  const UpdateOptions& m_options;
  Session m_session;
  Clock::Duration m_timeout;
  std::optional<BoardListing> m_listing;
  Choice m_choice;
  DeviceState m_state;
  ImageChoice m_images;
  std::string m_serial;  // the chosen board's, empty when it has none
  std::optional<HistoryFile> m_history;  // with --log
  std::optional<BoardOutcome> m_outcome;  // once a board was chosen
};

// Lists the boards and chooses one, its interface left open; a load may wait for one to appear
// (a board just back from a restart may even show up before it may be opened: the system applies
// its permissions a moment later). An exit code when the run ends here.
std::optional<ExitCode> UpdateCommand::findBoard() {
  const Clock::Duration since = m_session.clock().now();
  for (bool announced = false;; announced = true) {
    m_choice = {};
    m_listing = m_session.listBoards(Handles::KeepOpen);
    if (!m_listing) return ExitCode::Failure;
    m_choice = chooseBoard(*m_listing, m_options.board, m_session.accepted());
    if (m_session.interrupted()) return stoppedBeforeStart();
    if (!notYetThere() || m_session.clock().now() - since >= m_timeout) break;
    if (!announced)
      m_session.console().info("Waiting up to " + secondsText(m_timeout) +
                               " for the board to appear...");
    m_listing.reset();  // closes what it opened
    if (!m_session.sleepUntil(m_session.clock().now() + m_env.pollInterval))
      return stoppedBeforeStart();
  }
  if (m_choice.code != ExitCode::Success) return refuseChoice();
  return std::nullopt;
}

bool UpdateCommand::notYetThere() const {
  return m_options.flow == Flow::Load &&
         (m_choice.code == ExitCode::NoBoard || m_choice.code == ExitCode::CannotOpen);
}

ExitCode UpdateCommand::refuseChoice() {
  std::string next = m_choice.next;
  if (m_choice.code == ExitCode::NoBoard && m_options.flow == Flow::Load &&
      m_timeout == Clock::Duration::zero())
    next += "\nIf the board is still restarting into its loader, wait for it with --timeout SECONDS.";
  m_session.console().error(m_choice.what, next);
  return m_choice.code;
}

std::unique_ptr<UpdateJob> UpdateCommand::makeJob(JobListener& listener,
                                                  SameSerial& sameSerial) {
  UpgradeOptions upgrade;
  upgrade.pollInterval = m_env.pollInterval;
  upgrade.waitTimeout = m_timeout;
  if (m_options.board && !m_serial.empty()) upgrade.waitFilter = std::ref(sameSerial);
  // The board named is the one on its port: another with its serial number elsewhere is not it.
  if (m_options.board) upgrade.waitPort = m_outcome->port;
  return makeUpdateJob(m_options.flow, m_session.platform(), m_state, m_session.accepted(),
                       m_images, m_session.clock(), std::move(upgrade), &listener);
}

ExitCode UpdateCommand::run() {
  if (!m_session.start()) return ExitCode::Failure;
  if (!openHistory(m_options.log, m_history, m_session.console())) return ExitCode::Failure;
  if (const std::optional<ExitCode> ended = findBoard()) return *ended;
  openChosen(m_choice, m_state);
  m_serial = m_choice.board->serial();
  m_outcome.emplace();
  m_outcome->port = m_choice.board->port();
  m_outcome->serial = m_serial;
  m_outcome->before = m_choice.board->first().attributes;
  m_session.console().info("Board: " + boardText(*m_choice.board, m_choice.path));
  m_listing.reset();  // the other boards are closed; the chosen one is in m_state
  m_choice.board = nullptr;
  m_images = m_session.images(m_options.image);

  const ProgressStyle style = m_env.errIsTerminal && m_common.verbosity < 2
                                  ? ProgressStyle::InPlace
                                  : ProgressStyle::Lines;
  UpdateProgress progress(m_session.console(), m_session.clock(), style, m_options.flow,
                          m_timeout, m_state);
  SameSerial sameSerial(m_session.console(), m_serial);
  ImageDigestListener digest(&progress);
  const std::unique_ptr<UpdateJob> job = makeJob(digest, sameSerial);
  progress.follow(*job);
  const Clock::Duration startedAt = m_session.clock().now();
  const UpdateResult& result = runJob(*job, m_session);
  m_outcome->duration = m_session.clock().now() - startedAt;
  m_outcome->after = progress.transferredTo();
  m_outcome->sentImage = digest.sentImage(result);
  progress.finish();
  // The core leaves a board open after a failure, for another try; this run ends here.
  closeBothHandles(m_state);
  return tell(result, progress.transferTime(), &sameSerial);
}

ExitCode UpdateCommand::tell(const UpdateResult& result, Clock::Duration transferTime,
                             const SameSerial* sameSerial) {
  Console& console = m_session.console();
  const std::string port = m_outcome ? m_outcome->port : std::string{};
  const FinishingCommand finishing(m_common, m_options, port.empty() ? m_serial : port);
  const std::string next = nextSteps(result, finishing, m_options, m_images);
  switch (result.status) {
    case UpdateStatus::Done:
      console.info(doneText(result, transferTime));
      break;
    case UpdateStatus::NoDevice:
      console.error("The board was not open when the update began; nothing was sent.", next);
      break;
    case UpdateStatus::Stopped:
      if (m_env.errIsTerminal) console.newLine();  // past the ^C the terminal showed
      console.error(printable(result.message), next);
      break;
    default: {
      // The core's message names the image as it was given.
      std::string what = printable(result.message);
      if (result.status == UpdateStatus::BoardDidNotReturn && sameSerial)
        what += sameSerial->othersText();
      console.error(what, next);
      if (m_outcome) m_outcome->message = what;
    }
  }
  writeHistory(result, next);
  m_session.summary(m_images);
  return exitCodeFor(result.status);
}

// The history line of the board updated, with --log.
void UpdateCommand::writeHistory(const UpdateResult& result, const std::string& next) {
  if (!m_history || !m_outcome) return;
  const std::optional<std::string> said =
      m_outcome->message.empty() ? std::nullopt : std::optional(m_outcome->message);
  settle(*m_outcome, result, m_outcome->duration, result.ok() ? std::string{} : next, said);
  m_history->append(historyLine(*m_outcome, m_options.flow), m_session.console());
}

// A stop while the board was being looked for: nothing was sent.
ExitCode UpdateCommand::stoppedBeforeStart() {
  if (m_choice.board) m_serial = m_choice.board->serial();
  UpdateResult stopped;
  stopped.status = UpdateStatus::Stopped;
  stopped.board = BoardCondition::Untouched;
  stopped.message = updateMessage(stopped);
  m_images = m_session.images(m_options.image);
  return tell(stopped, {}, nullptr);
}

}  // namespace

ExitCode runUpdate(CliEnvironment& env, const CommonOptions& common, const UpdateOptions& options) {
  return UpdateCommand(env, common, options).run();
}

}  // namespace hidfw::cli
