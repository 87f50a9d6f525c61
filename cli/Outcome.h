#pragma once

// How an update ended for one board, as the text, the JSON events and the history all tell it:
// one set of facts, so that the three say the same.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "device/Clock.h"
#include "device/HidPlatform.h"
#include "update/StatusTable.h"
#include "update/UpdateResult.h"

namespace hidfw::cli {

// The version of the JSON objects hidfw-cli writes (the listing, events and history lines): raised
// when a field changes its meaning or goes away; new fields may come without it.
inline constexpr int JsonSchemaVersion = 1;

// The image a board's job sent: the bytes it checked and held.
struct SentImage {
  std::uintmax_t size = 0;
  std::string sha256;  // 64 lowercase hex digits
};

struct BoardOutcome {
  std::string port;    // where it is plugged in; empty when the system does not say
  std::string serial;  // empty when the board gives none
  std::string slot;    // the name of its port in the slots file (--slots); empty when none
  std::optional<HidAttributes> before;  // as it was found
  std::optional<HidAttributes> after;   // as it took the image (after its restart, for upgrade)
  UpdateResult result;                  // the job's facts (image, records, status)
  std::optional<SentImage> sentImage;   // once a transfer began and its image was read whole
  std::string imageSha256;  // the image's digest as said before its first record; empty if none
  bool ready = false;       // check: every check passed and nothing was sent
  Clock::Duration duration{};           // from the start of its job to its end
  ExitCode code = ExitCode::Failure;
  std::string resultWord;  // "done", "report-failed", "cannot-open", ... (update/StatusTable.h)
  std::string message;     // the sentence the text shows, unescaped; empty for a plain Done
  std::string next;        // what to do next, as the text says it
  // Among many boards, the command that finishes this board's job without its --board, and the
  // board's name in it (its port, else its serial number); both empty when no command finishes
  // it. The text gives one command for every board finished the same way (finishingLines).
  std::string finish;
  std::string finishBoard;
};

// Fills in how the job ended: its facts, the time it took, the exit code and the result word, the
// sentence said (the result's message unless one is given) and what to do next.
void settle(BoardOutcome& outcome, const UpdateResult& result, Clock::Duration duration,
            std::string next, std::optional<std::string> message = std::nullopt);

// The exit code of a run whose boards ended with `boards` (0 when every board is done, else the
// largest of their codes): the boards' results stand, but a run that lost a history line or an
// event says so by 1 where it would have been 0.
ExitCode runExitCode(ExitCode boards, bool recordLost);

// "1209:0001 1.14"; "-" when unknown.
std::string idsText(const std::optional<HidAttributes>& ids);

// {"vendorId": "1209", "productId": "0001", "version": "1.14"}, or null.
nlohmann::json idsJson(const std::optional<HidAttributes>& ids);

// The facts of `outcome` as JSON: slot, port, serial, IDs before and after, image, records, seconds,
// result, exit code, message and what to do next.
nlohmann::json outcomeJson(const BoardOutcome& outcome);

// A time in seconds as a JSON number, rounded to the millisecond: whole milliseconds are always
// written in fixed point (0.067, never 6.7e-05), and no event is finer than that.
nlohmann::json secondsJson(Clock::Duration duration);

// One JSON object on one line, without its line break; text that is not valid UTF-8 gets U+FFFD.
std::string jsonLine(const nlohmann::json& object);

}  // namespace hidfw::cli
