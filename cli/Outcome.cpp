/*
 * Turns the end of a board's job into the facts that are reported: exit code, result word,
 * sentences and JSON. settle fills an outcome from the job's result, and outcomeJson later reads
 * what it stored, so settle has to come first. The small formatters for IDs, seconds and lines are
 * shared by the callers that print them. A fact that is not known stays in the JSON as null, so
 * the set of keys is the same for every outcome.
 */
#include "cli/Outcome.h"

#include <nlohmann/json.hpp>

#include "cli/Advice.h"
#include "cli/BoardListing.h"
#include "device/DeviceStrings.h"

namespace hidfw::cli {
nlohmann::json idsJson(const std::optional<HidAttributes>& ids) {
  if (!ids) return nullptr;
  std::string version = versionText(ids->versionNumber);
  // idsText joins the version straight to the IDs, so versionText may bring its own leading space.
  // As a JSON value " 1.14" must be "1.14".
  if (!version.empty() && version.front() == ' ') version.erase(0, 1);
  return {{"vendorId", hex4(ids->vendorId)},
          {"productId", hex4(ids->productId)},
          {"version", version}};
}

namespace {

nlohmann::json textOrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
}

}  // namespace

void settle(BoardOutcome& outcome, const UpdateResult& result, Clock::Duration duration,
            std::string next, std::optional<std::string> message) {
  // Port, serial number and the IDs before and after are not touched here; the caller fills them
  // in.
  outcome.result = result;
  outcome.duration = duration;
  const ResultNames& names = namesOf(result.status);
  outcome.code = names.exitCode;
  outcome.resultWord = names.word;
  // A message that is given wins even when it is empty; only nullopt falls back to the result's
  // own.
  outcome.message = message.value_or(result.message);
  outcome.next = std::move(next);
}

ExitCode runExitCode(ExitCode boards, bool recordLost) {
  return boards == ExitCode::Success && recordLost ? ExitCode::Failure : boards;
}

std::string idsText(const std::optional<HidAttributes>& ids) {
  if (!ids) return "-";
  return idText(ids->vendorId, ids->productId) + versionText(ids->versionNumber);
}

nlohmann::json outcomeJson(const BoardOutcome& outcome) {
  const UpdateResult& r = outcome.result;
  // A moment that was not reached is null, since 0 would read as reached at once.
  auto since = [](const std::optional<Clock::Duration>& at) {
    return at ? secondsJson(*at) : nlohmann::json(nullptr);
  };
  const WaitTimeline& t = r.timeline;
  // The upgrade's wait, from the loader command: to the board's leaving, its return (opened) and
  // its first record; and the transfer's own time.
  const nlohmann::json wait =
      r.loaderReport ? nlohmann::json{{"left", since(t.left)},
                                      {"back", since(t.opened)},
                                      {"firstRecord", since(t.firstRecord)},
                                      {"transfer", t.firstRecord && t.ended
                                                       ? secondsJson(t.transferTime())
                                                       : nlohmann::json(nullptr)}}
                     : nlohmann::json(nullptr);
  return {
      {"slot", textOrNull(outcome.slot)},
      {"port", textOrNull(outcome.port)},
      {"serial", textOrNull(outcome.serial)},
      {"before", idsJson(outcome.before)},
      {"after", idsJson(outcome.after)},
      {"image", textOrNull(r.image.string())},
      {"imageSha256", textOrNull(outcome.imageSha256)},
      {"records", r.sent},
      {"totalRecords", r.total},
      {"seconds", secondsJson(outcome.duration)},
      {"wait", wait},
      {"result", outcome.resultWord},
      {"exitCode", static_cast<int>(outcome.code)},
      {"message", textOrNull(outcome.message)},
      {"next", textOrNull(outcome.next)},
  };
}

// Rounded as a whole count first and divided afterwards: 66.6 ms becomes 67, then 0.067.
nlohmann::json secondsJson(Clock::Duration duration) {
  // The nearest double to a whole number of milliseconds is written with at most three decimals.
  return static_cast<double>(std::chrono::round<std::chrono::milliseconds>(duration).count()) /
         1000.0;
}

// The indent of -1 keeps the object on one line, and line breaks inside strings are escaped by
// JSON itself. With the replace handler, bad UTF-8 in a path or message does not throw.
std::string jsonLine(const nlohmann::json& object) {
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace hidfw::cli
