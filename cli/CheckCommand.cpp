/*
 * Turns an update into a dry run: runCheck passes runUpdate a copy of the options marked
 * checkOnly, and a board that passes its checks is settled as ready, with a message saying what
 * would have been sent.
 */
#include "cli/CheckCommand.h"

#include "cli/Text.h"

namespace hidfw::cli {

// The checks are the job's first step(), so this must be called on a fresh job; one that has ended
// after that step failed them.
bool passesChecks(UpdateJob& job) {
  job.step();
  return !job.ended();
}

void settleReady(BoardOutcome& outcome, Flow flow, const UpdateResult& checked,
                 const BoardImage& image, Clock::Duration duration) {
  outcome.result = checked;
  // No record was sent, so the total comes from the image's facts.
  outcome.result.total = checked.imageFacts.records;
  outcome.duration = duration;
  outcome.code = ExitCode::Success;
  outcome.resultWord = "ready";
  outcome.ready = true;
  outcome.imageSha256 = image.digest ? image.digest->sha256 : std::string{};
  std::string what = printable(checked.image.string()) + " (" +
                     (image.digest ? digestText(*image.digest)
                                   : recordsText(checked.imageFacts.records)) +
                     ")";
  if (!image.note.empty()) what += ", noted \"" + printable(image.note) + "\"";
  outcome.message = (flow == Flow::Upgrade ? "Ready: an upgrade would send the loader command, then "
                                           : "Ready: a load would send ") +
                    what + (image.pinned ? ", as pinned" : "") + "; nothing was sent.";
}

ExitCode runCheck(CliEnvironment& env, const CommonOptions& common, UpdateOptions options) {
  options.checkOnly = true;
  // A check ends by itself and appends no history, whatever the caller set.
  options.watch = false;
  options.log.reset();
  return runUpdate(env, common, options);
}

}  // namespace hidfw::cli
