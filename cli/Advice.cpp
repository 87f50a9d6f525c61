/*
 * Builds the sentences and ready-to-run command lines that tell the user how to get past a failed
 * open, a failed listing or an unfinished update. For one board, nextSteps() asks FinishingCommand
 * for a command that fits the board's condition and hands it to the message catalogue. For many
 * boards, finishingLines() merges equal commands and stoppedLine() words the stopped ones. Paths
 * and board names pass through shellWord() before they join a command.
 */
#include "cli/Advice.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cli/Text.h"
#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"
#include "update/Messages.h"

namespace hidfw::cli {
namespace {

constexpr const char* VerboseHint = "with -v to see every call and its result";

// A single file wins over a manifest when both options are set; with neither, the last flag tells
// whether more than one folder is named.
std::string defaultImageHint(const UpdateOptions& options, const ImageChoice& images) {
  if (options.image) return imageHintText({ImageHint::From::File, "--image", {}, {}, false});
  if (options.images) return imageHintText({ImageHint::From::Manifest, "--images", {}, {}, false});
  return imageHintText({ImageHint::From::Default, "--image FILE", "hidfw-cli",
                        printable(folderListText(images.folders)), images.folders.size() > 1});
}

}  // namespace

std::string openAdvice(const ApiResult& failure, const AccessFacts& access) {
  std::string advice = openFailureAdvice(failure, access);
  const bool known = failure.error == ApiError::PermissionDenied ||
                     failure.error == ApiError::NotFound ||
                     failure.error == ApiError::Disconnected;
  if (!known) advice += std::string(" If it still cannot be opened, run ") + VerboseHint + ".";
  return advice;
}

std::string listingFailedAdvice() {
  return std::string("Run ") + VerboseHint + ".";
}

std::string shellWord(const std::string& word) {
  // An empty word must not count as plain: left bare, it would vanish from the command instead of
  // arriving as an empty argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  if (printable(word) == word) {
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
    // added and the quoting reopened: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  std::string quotable;
  // Escaping comes before printable(), so the backslashes of its own escapes are not doubled. The
  // braces make a two-character string; parentheses would select the count-and-character
  // constructor.
  for (char c : word) quotable += c == '\'' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
  return "$'" + printable(quotable) + "'";
}

// Both option structs are kept by reference and must outlive this object; only the serial is
// owned.
FinishingCommand::FinishingCommand(const CommonOptions& common, const UpdateOptions& options,
                                   std::string serial)
    : m_common(common), m_options(options), m_serial(std::move(serial)) {}

std::string FinishingCommand::command(BoardCondition board) const {
  const bool inLoader =
      board == BoardCondition::LoaderRequested || board == BoardCondition::PartlyWritten;
  const bool load = inLoader || m_options.flow == Flow::Load;
  std::string command = "hidfw-cli";
  // An unset count passes neither comparison, so it is dereferenced only when it holds a value; 3
  // gives --simulate=3.
  if (m_common.simulate == 1) command += " --simulate";
  if (m_common.simulate > 1) command += " --simulate=" + std::to_string(*m_common.simulate);
  if (m_common.scenarioFile) command += " --simulate-scenario " + shellWord(*m_common.scenarioFile);
  command += load ? " load" : " upgrade";
  if (!m_options.boards.empty()) {
    // A path does not survive a restart; the port and the serial number do.
    if (!m_serial.empty())
      command += " --board " + shellWord(m_serial);
    else if (!inLoader)
      for (const std::string& named : m_options.boards) command += " --board " + shellWord(named);
  }
  if (m_options.image) command += " --image " + shellWord(*m_options.image);
  if (m_options.images) command += " --images " + shellWord(*m_options.images);
  if (m_options.expectSha256) command += " --expect-sha256 " + *m_options.expectSha256;
  // The wait is at least one second: a timeout of 0.25 is written as 1.
  if (board == BoardCondition::LoaderRequested)
    command += " --timeout " + numberText(std::max(m_options.timeoutSeconds, 1.0));
  return command;
}

std::string nextSteps(const UpdateResult& result, const FinishingCommand& finishing,
                      const UpdateOptions& options, const ImageChoice& images) {
  const std::string advice = commandLineAdviceText(
      result, {finishing.command(result.board), "'hidfw-cli list'", "--board PATH",
               defaultImageHint(options, images)});
  // An untouched board is worth a word only when the user stopped: elsewhere nothing was sent.
  const bool sayCondition =
      result.board != BoardCondition::Untouched || result.status == UpdateStatus::Stopped;
  const std::string condition = sayCondition ? boardConditionText(result.board) : std::string{};
  if (condition.empty()) return advice;
  return advice.empty() ? condition : condition + "\n" + advice;
}

// Groups outcomes by equal finish text, in order of first appearance: boards A and B that share
// "hidfw-cli load" become one Way with a count of 2 and "hidfw-cli load --board A --board B".
std::vector<std::string> finishingLines(const std::vector<BoardOutcome>& outcomes) {
  struct Way {
    const BoardOutcome* first;
    std::size_t boards;
    std::string command;
  };
  std::vector<Way> ways;
  for (const BoardOutcome& o : outcomes) {
    if (o.finish.empty() || o.finishBoard.empty()) continue;
    const auto same = [&](const Way& w) { return w.first->finish == o.finish; };
    auto way = std::find_if(ways.begin(), ways.end(), same);
    // insert() may move the storage, so its result replaces the old iterator. The count starts at
    // 0 because new and found ways are both incremented below.
    if (way == ways.end()) way = ways.insert(ways.end(), Way{&o, 0, o.finish});
    ++way->boards;
    way->command += " --board " + shellWord(o.finishBoard);
  }
  std::vector<std::string> lines;
  for (const Way& w : ways) {
    const bool untouched = w.first->result.board == BoardCondition::Untouched;
    const std::string boards = w.boards == 1 ? printable(w.first->finishBoard)
                                             : "these " + std::to_string(w.boards) + " boards";
    // The outer parentheses are needed: + binds tighter than ?:, so without them the command would
    // be added only to the second wording.
    lines.push_back((untouched ? "To update " + boards : "To finish the job" +
                                                             std::string(w.boards == 1 ? "" : "s") +
                                                             " of " + boards) +
                    ", run: " + w.command);
  }
  return lines;
}

std::optional<std::string> stoppedLine(const BoardOutcome& outcome) {
  // The two empty tests match those in finishingLines(), so a line is returned only for a board
  // whose command appears there.
  if (outcome.finish.empty() || outcome.finishBoard.empty() ||
      outcome.result.status != UpdateStatus::Stopped)
    return std::nullopt;
  std::string text = printable(outcome.message);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text + "; " + boardConditionWords(outcome.result.board) + ".";
}

}  // namespace hidfw::cli
