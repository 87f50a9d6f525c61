#pragma once

// What hidfw-cli tells the user to do next, in the catalogue's sentences (update/Messages): the
// command lines and the option names, which only a command line has, are made here and given to
// them.

#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Commands.h"
#include "cli/Outcome.h"
#include "device/HidPlatform.h"
#include "os/AccessProbe.h"
#include "update/FirmwareImage.h"
#include "update/UpdateResult.h"

namespace hidfw::cli {

// What fixes an interface that cannot be opened; `access` is what the system said about who may
// open the boards (BoardListing::access).
std::string openAdvice(const ApiResult& failure, const AccessFacts& access);

// What to do when the system's HID listing failed.
std::string listingFailedAdvice();

// A word as a POSIX shell reads it back, on one line: quoted when it must be, and written $'...'
// (POSIX.1-2024, bash, zsh, ksh) with the escapes of printable() when it holds control characters.
std::string shellWord(const std::string& word);

// The hidfw-cli command that finishes (or repeats) an update from the board's condition: load
// once the board was told to restart, the same board and image as this run.
class FinishingCommand {
 public:
  // `serial` names the chosen board across its restart: its port, else its serial number; empty
  // when neither is known.
  FinishingCommand(const CommonOptions& common, const UpdateOptions& options, std::string serial);

  std::string command(BoardCondition board) const;

 private:
  const CommonOptions& m_common;
  const UpdateOptions& m_options;
  std::string m_serial;
};

// What to do after an update that did not end Done: the board's condition, then the advice for
// how it ended. `images` are the images the run chose from.
std::string nextSteps(const UpdateResult& result, const FinishingCommand& finishing,
                      const UpdateOptions& options, const ImageChoice& images);

// Among many boards, one line per way of finishing them (BoardOutcome::finish), whose command
// names every board finished that way: "To finish the jobs of these 16 boards, run: hidfw-cli
// load --board sim-1 --board sim-2 ...".
std::vector<std::string> finishingLines(const std::vector<BoardOutcome>& outcomes);

// Among many boards, the line said of one whose command is in its finishing line: its message
// and how it was left, when it was stopped; nullopt for the others, whose own advice is said.
std::optional<std::string> stoppedLine(const BoardOutcome& outcome);

}  // namespace hidfw::cli
