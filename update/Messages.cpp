/*
 * Turns the facts that an update leaves behind (its result, the wait's timeline, the image's
 * facts, the user's access) into English sentences for a window or a command line. updateMessage
 * says what happened: it looks up the status's row, calls that row's function with the result, and
 * adds a note if the loader command was refused. The advice functions then say what to do next,
 * choosing by the board's condition, the status or both. The functions build their text from their
 * arguments and fixed words and keep no state between calls. An empty string means there is
 * nothing to say, and callers here test for it before joining texts.
 */
#include "update/Messages.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"
#include "update/StatusTable.h"

namespace hidfw {
namespace {

std::string count(std::size_t n) { return std::to_string(n); }

// With sent 3 and total 10 this reads "3 of 10 records". It has no full stop, so that it can stand
// inside a sentence.
std::string ofTotal(const UpdateResult& r) {
  return count(r.sent) + " of " + count(r.total) + " records";
}

// How a refusal ends, by what the board had already been sent.
std::string nothingSent(const UpdateResult& r) {
  // Both endings begin with a space because they are glued to a finished sentence. Conditions
  // other than LoaderRequested get the second ending, so this fits only a refusal that came before
  // the first record.
  if (r.board == BoardCondition::LoaderRequested)
    return " The board was told to restart into its loader and came back, but no record was "
           "sent to it: it is waiting in its loader.";
  return " Nothing was sent to the board.";
}

// Explains a refusal over the report length, either because the length is unknown or because it is
// shorter than f.needed. It ends with what the board had been sent by then.
std::string lengthText(const UpdateResult& r) {
  const ReportLengthFacts& f = r.reportLength;
  // The byte counts in these phrases are plain text: the 40 is ImageRecordSize written out, so a
  // change of that constant must be made here by hand. A use other than Record is described as the
  // loader command.
  const char* purpose = f.use == ReportUse::Record
                            ? "a firmware record (the report ID and 40 bytes)"
                            : "the command that restarts it into its loader (the report ID and 3 "
                              "bytes)";
  // A length of 0 stands for unknown and must be caught first, or the user would read that the
  // reports are 0 bytes long. An empty descriptorError is replaced by a general reason so that the
  // brackets are not left empty.
  if (f.length == 0)
    return "The length of the board's feature reports is unknown (" +
           (f.descriptorError.empty() ? std::string("no report descriptor") : f.descriptorError) +
           "), so it cannot be sent " + purpose + "." + nothingSent(r);
  return "The board's feature reports are " + count(f.length) + " bytes long; " + purpose +
         " needs at least " + count(f.needed) + "." + nothingSent(r);
}

// A total above zero decides before the board's condition is looked at. Stopping with 0 of 500
// records sent therefore reads "after 0 of 500 records"; the two later sentences are for a stop
// while no total was known.
std::string stoppedText(const UpdateResult& r) {
  if (r.total > 0) return "The update was stopped after " + ofTotal(r) + ".";
  if (r.board == BoardCondition::LoaderRequested)
    return "The update was stopped while waiting for the board to come back from its restart; "
           "no record was sent.";
  return "The update was stopped before anything was sent to the board.";
}

std::string idsOf(const HidInterfaceInfo& i) {
  // Four hex digits, a colon, four more digits and the closing null fill exactly 10 characters:
  // 0x1209 and 0x0001 give "1209:0001". snprintf is given the buffer's size, so it would cut a
  // longer text short and not write past the end.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", i.vendorId, i.productId);
  return text;
}

// Where a device came back: a wait that had no port to look on saw every port.
std::string onItsPort(const WaitTimeline& t) { return t.heldToPort ? " on its port" : ""; }

// "another board, /dev/hidraw5 (1209:0001, serial B-W)"
std::string otherBoardText(const WaitTimeline& t) {
  return "another board, " + t.otherBoardAs.path + " (" + idsOf(t.otherBoardAs) + ", serial " +
         t.otherBoardSerial + ")";
}

// What the wait saw last, and what it tells the user to look at.
std::string lastStageText(const WaitTimeline& t) {
  // Describes only the furthest stage that reached() reports. Each text begins with a space
  // because notReturnedText appends it to its own sentences.
  switch (t.reached()) {
    case WaitTimeline::Reached::NeverLeft:
      return " It never left the bus, so it may not have taken the command; a load sends the "
             "image to it as it is.";
    case WaitTimeline::Reached::Left:
      // The times are optional. value_or makes one that was not recorded read as "0 ms", so the
      // text can be built without first checking that the time is there.
      return " It left the bus " + millisecondsText(t.left.value_or(Clock::Duration{})) +
             " after the command and nothing came back" + onItsPort(t) +
             ": check its power and its cable; a loader that does not show itself on the bus "
             "cannot be reached.";
    case WaitTimeline::Reached::AppearedNotAccepted:
      return " Something came back" + onItsPort(t) + " " +
             millisecondsText(t.appeared.value_or(Clock::Duration{})) + " after the command as " +
             idsOf(t.appearedAs) +
             ", which is not among the accepted IDs: a loader with another product ID needs it "
             "added to the accepted product IDs of the build (HIDFW_ACCEPTED_PRODUCT_IDS).";
    case WaitTimeline::Reached::OtherBoard:
      return " It left the bus " + millisecondsText(t.left.value_or(Clock::Duration{})) +
             " after the command, and what was found" + onItsPort(t) + " " +
             millisecondsText(t.otherBoard.value_or(Clock::Duration{})) + " after it is " +
             otherBoardText(t) +
             ": it has the IDs, version and report length this board had before its restart and "
             "another serial number, so it is another board and was not taken; nothing was sent "
             "to it.";
    case WaitTimeline::Reached::NotOpened:
      return " It came back " + millisecondsText(t.openFailed.value_or(Clock::Duration{})) +
             " after the command but could not be opened: " + t.openFailure.describe() + ".";
    case WaitTimeline::Reached::Opened:
      // An opened board gives no explanation for a failed wait, so the result is empty and
      // notReturnedText falls back on lastUnopened.
      break;
  }
  // Reached for Opened, or for a value outside the enumeration. The switch has no default label,
  // so a compiler can warn when a new stage is added without its text.
  return {};
}

// Builds the opening sentences from the time waited, then adds one explanation at most.
std::string notReturnedText(const UpdateResult& r) {
  std::string text = "The board did not come back within " + secondsText(r.waited) +
                     " of being told to restart into its loader. No record was sent to it.";
  const std::string stage = lastStageText(r.timeline);
  // The timeline's account comes first and ends the text. Adding lastUnopened as well could report
  // an open failure twice, since the NotOpened text already describes one.
  if (!stage.empty()) return text + stage;
  if (r.lastUnopened)
    text += " A board was seen but could not be opened: " + r.lastUnopened->describe() + ".";
  return text;
}

// The note for a board that refused the loader command and never left the bus.
std::string withoutRestartText(const UpdateResult& r) {
  // Empty unless the board was found again without a restart; updateMessage relies on that to
  // leave the note out. loaderReport is optional, so a missing one is replaced by general words
  // and not dereferenced.
  if (!r.foundAgainWithoutRestart) return {};
  return "The board did not take the command to restart into its loader (" +
         (r.loaderReport ? r.loaderReport->describe() : std::string("it failed")) +
         ") and was found again at once on the same interface, without restarting.";
}

}  // namespace

namespace ended {

// Takes a result it does not use, so that it has the same signature as the other functions in this
// namespace and can be called in the same way. updateMessage copes with the empty text.
std::string nothing(const UpdateResult& /*result*/) { return {}; }

std::string reportLengthInvalid(const UpdateResult& r) { return lengthText(r); }

std::string imageInvalid(const UpdateResult& r) {
  // There is no separator here: the problem text ends with a full stop and nothingSent brings its
  // own leading space.
  return imageProblemText(r.imageFacts) + nothingSent(r);
}

std::string reportFailed(const UpdateResult& r) {
  // sent counts the records the board took, so the one that failed is the next. With 4 sent of 10,
  // the message names record 5 of 10.
  return "Record " + count(r.sent + 1) + " of " + count(r.total) +
         " was not taken by the board: " + r.failure.describe() +
         ". The transfer stopped there; nothing was sent after it.";
}

std::string boardDidNotReturn(const UpdateResult& r) { return notReturnedText(r); }

std::string stopped(const UpdateResult& r) { return stoppedText(r); }

}  // namespace ended

std::string folderListText(const std::vector<std::filesystem::path>& folders) {
  std::string text;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // The separator goes before each folder but the first, and the last one gets "and". Three
    // folders read "a, b and c", two read "a and b", one stands alone, and an empty list gives an
    // empty string.
    if (i) text += i + 1 == folders.size() ? " and " : ", ";
    text += folders[i].string();
  }
  return text;
}

std::string secondsText(Clock::Duration d) {
  // Integer division cuts to tenths of a second and does not round up: 12,380 ms becomes 123
  // tenths, shown as "12.3 s".
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  std::string text = std::to_string(tenths / 10);
  // Below 10 s (100 tenths) the decimal is shown even when it is zero; from there on only when it
  // is not. So 5,000 ms reads "5.0 s", 10,000 ms reads "10 s" and 10,200 ms reads "10.2 s".
  if (tenths % 10 || tenths < 100) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text + " s";
}

// Rounds to the nearest millisecond, unlike secondsText, which cuts. A tie goes to the even
// number, so 1.5 ms and 2.5 ms both read "2 ms".
std::string millisecondsText(Clock::Duration d) {
  return std::to_string(std::chrono::round<std::chrono::milliseconds>(d).count()) + " ms";
}

// Gives one line of the wait's log, headed by the time of that stage, such as "850 ms: the board
// has left the bus (a look)". The stage picks which time in the timeline is read; openedPath is
// used only for Opened.
std::string waitStageText(WaitStage stage, const WaitTimeline& t, const std::string& openedPath) {
  // A time that was not recorded is shown as "0 ms", so a stage can be reported without its time
  // being checked first.
  auto at = [](const std::optional<Clock::Duration>& when) {
    return millisecondsText(when.value_or(Clock::Duration{})) + ": ";
  };
  switch (stage) {
    case WaitStage::Left:
      return at(t.left) + "the board has left the bus (" +
             (t.leftByNotice ? "the system's notice" : "a look") + ")";
    case WaitStage::Appeared:
      return at(t.appeared) + "a device appeared on its port: " + t.appearedAs.path + " (" +
             idsOf(t.appearedAs) + (t.appearedAccepted ? ", accepted)" : ", not accepted)");
    case WaitStage::OpenFailed:
      return at(t.openFailed) + "it could not be opened: " + t.openFailure.describe();
    case WaitStage::OtherBoard:
      return at(t.otherBoard) + otherBoardText(t) + " was found" + onItsPort(t) +
             "; it is not the board that left, and nothing is sent to it";
    case WaitStage::Opened:
      return at(t.opened) + "opened " + openedPath;
    case WaitStage::FirstRecord:
      return at(t.firstRecord) + "it took the first record";
  }
  return {};
}

std::string backText(const WaitTimeline& t) {
  // Without an opening time there is no return to describe. This check also makes the dereference
  // of t.opened below valid.
  if (!t.opened) return {};
  std::string text = "The board was back " + millisecondsText(*t.opened) +
                     " after the command to restart";
  if (t.left) text += " (it left after " + millisecondsText(*t.left) + ")";
  return text + ".";
}

namespace {

// Why this user may not open a board, and what to do, from what the system says.
std::string permissionAdvice(const AccessFacts& access) {
  // The four answers are tried from the missing rule to the missing membership, and the first that
  // applies is returned. Each later text names the installed rule, so the check for an empty
  // ruleFile has to come first.
  const std::string group = config::UdevGroup;
  const std::string rule = access.ruleFile.string();
  // An unknown user name becomes the word USER, so that the adduser command in the last answer
  // still shows where a name belongs.
  const std::string user = access.user.empty() ? "USER" : access.user;
  if (access.ruleFile.empty())
    return std::string("No udev rule of hidfw's is installed (") + config::UdevRuleName +
           ", looked for in " + folderListText(udevRuleFolders()) +
           "). Install the " + config::RulePackage +
           " package (or copy its rule into /etc/udev/rules.d/ and run "
           "'sudo udevadm control --reload'), then unplug the board and plug it in again.";
  // Tested before listedInGroup, so that a user whose session already has the group is told to
  // replug the board and not to log in again.
  if (access.inGroup)
    return "The udev rule " + rule + " lets the members of the group " + group +
           " open the board, and this user is one, but the board's device has not had the rule's "
           "permissions yet (it was plugged in before the rule came, or the rule was changed). "
           "Unplug the board and plug it in again.";
  // Linux gives a session its groups at login. A user added to the group later is listed in it but
  // has no access through it until the next login.
  if (access.listedInGroup)
    return "The udev rule " + rule + " lets the members of the group " + group +
           " open the board; " + user +
           " was made one after this session began. Log in again (a new SSH session will do), "
           "then try again.";
  return "The udev rule " + rule + " lets only the user at this computer's seat and the members "
         "of the group " + group + " open the board, and this user is neither. Add the user to " +
         group + " ('sudo adduser " + user + " " + group +
         "'), log in again, then unplug the board and plug it in again.";
}

}  // namespace

std::string hidLibraryFailedText() { return "The HID library could not be started."; }

std::string sampleImagesFailedText(const std::string& why) {
  return "The sample images could not be written: " + why + ".";
}

// Picks the remedy by the kind of failure. Only a refused permission uses the access facts, and
// the udev advice is given only when byUdevRule says that such a rule governs access; otherwise
// the advice is general.
std::string openFailureAdvice(const ApiResult& failure, const AccessFacts& access) {
  switch (failure.error) {
    case ApiError::PermissionDenied:
      if (access.byUdevRule) return permissionAdvice(access);
      return "Give this user access to the board's device, then unplug the board and plug it in "
             "again.";
    case ApiError::NotFound:
    case ApiError::Disconnected:
      return "The board left the bus while it was being opened. Check its cable, then try again.";
    default:
      return "Unplug the board and plug it in again.";
  }
}

// Whole sentences that can stand alone; boardConditionWords gives the same conditions as clauses
// without a capital or full stop, for use inside a sentence. Change the two together. Complete
// gives an empty string in both.
std::string boardConditionText(BoardCondition board) {
  switch (board) {
    case BoardCondition::Untouched:
      return "The board was left as it was.";
    case BoardCondition::LoaderRequested:
      return "The board was told to restart into its loader; it is waiting in its loader, or still "
             "restarting into it, with its firmware unchanged.";
    case BoardCondition::PartlyWritten:
      return "The board is partly written: it does not hold a complete firmware image and needs a "
             "whole one before it can run.";
    case BoardCondition::Complete:
      return {};
  }
  return {};
}

std::string boardConditionWords(BoardCondition board) {
  switch (board) {
    case BoardCondition::Untouched:
      return "the board was left as it was";
    case BoardCondition::LoaderRequested:
      return "the board was told to restart into its loader, its firmware unchanged";
    case BoardCondition::PartlyWritten:
      return "the board is partly written";
    case BoardCondition::Complete:
      return {};
  }
  return {};
}

std::string cannotOpenText(const std::string& shownPath, const ApiResult& failure) {
  // The space travels with the path, so a missing path does not leave two spaces in the sentence.
  return "The board " + (shownPath.empty() ? std::string{} : shownPath + " ") +
         "cannot be opened: " + failure.describe() + ".";
}

std::string cannotStartText(const std::string& lacking, const std::string& why) {
  return "The board's job could not be started: the system gave it no " + lacking + " (" + why +
         "). Nothing was sent to the board.";
}

// The caller's command comes last, with no full stop after it, so that it can be copied as it
// stands.
std::string cannotStartAdviceText(const std::string& again) {
  return "Raise the limit on the program's tasks or memory (ulimit -u, ulimit -v, a container's "
         "pids limit, a unit's TasksMax=) or update fewer boards at once, then update this board "
         "again: " + again;
}

std::string inUseText(const std::string& heldBy) {
  return "The board is being updated by " + heldBy +
         " on this computer; nothing was sent to it, so that two runs never drive one board.";
}

std::string inUseAdviceText(const std::string& again) {
  return "Let that run finish (or stop it), then update this board again if it needs it: " + again;
}

std::string mayNotOpenText(const std::string& path, const ApiResult& failure,
                           const AccessFacts& access) {
  // The blank line separates what was found from the advice.
  return "A board was found at " + path + ", but this user may not open it.\n\n" +
         openFailureAdvice(failure, access);
}

// leftAs is the condition the board would be in if the update stopped at this moment, not a final
// result. finishAction must read as the subject of "finishes the update".
std::string stopQuestionText(BoardCondition leftAs, const std::string& finishAction) {
  return "Stop the firmware update?\n\nIf you stop now:\n" + boardConditionText(leftAs) + ' ' +
         finishAction + " finishes the update.";
}

std::string windowLeavingText(BoardCondition board, const std::string& loadButton) {
  const std::string finish =
      "To finish the update, start the program again and click " + loadButton + ".";
  switch (board) {
    case BoardCondition::LoaderRequested:
      return boardConditionText(board) + ' ' + finish +
             " If the program does not find it, unplug the board, plug it in again and start the "
             "program once more.";
    case BoardCondition::PartlyWritten:
      return boardConditionText(board) + ' ' + finish;
    // Neither condition leaves an update to finish, so no parting text is given and the caller
    // gets an empty string.
    case BoardCondition::Untouched:
    case BoardCondition::Complete:
      break;
  }
  return {};
}

std::string restartingStatusText() { return "Restarting the board into its loader..."; }

std::string waitingStatusText(Clock::Duration waited) {
  // Cuts to whole seconds, so the count moves on only when a second has fully passed: 4.9 s shows
  // as 4.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  return "Waiting for the board to come back (" + std::to_string(seconds) + " s)...";
}

std::string sendingStatusText(std::size_t sent, std::size_t total,
                              std::optional<Clock::Duration> left) {
  // The check for zero avoids a division by zero before the total is known. The division rounds
  // down, so 100 % appears only when the last record is counted: 419429 of 419430 still shows 99
  // %.
  const std::size_t percent = total == 0 ? 0 : sent * 100 / total;
  std::string text = "Sending " + std::to_string(sent) + " of " + std::to_string(total) +
                     " records (" + std::to_string(percent) + " %)";
  // Without an estimate the line ends in dots and shows no time left.
  if (!left) return text + "...";
  // Rounds up, so that 0:00 is not shown while part of a second remains. An estimate of 61.2 s
  // becomes 62 and reads "1:02"; minutes are not split into hours, so 3,700 s reads "61:40".
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(*left).count();
  const std::string secondsPart = std::to_string(seconds % 60);
  return text + ", " + std::to_string(seconds / 60) + ':' +
         (secondsPart.size() < 2 ? "0" : "") + secondsPart + " left";
}

std::string imageLineText(const ImageFacts& image, const std::string& sha256Hex) {
  // A refused image shows its problem in place of the line, and the digest passed in is ignored.
  if (!image.ok()) return imageProblemText(image);
  // The first 12 digits keep the line short. substr returns what there is when the text is
  // shorter, so an empty digest does not throw.
  return "Image: " + image.path.filename().string() + ", " + std::to_string(image.records) +
         " records, SHA-256 " + sha256Hex.substr(0, 12);
}

std::string noBoardStatusText() { return "No board found. Plug one in."; }

std::string unpluggedStatusText() { return "The board was unplugged. Plug one in."; }

std::string doneResultText(const std::string& serialNumber, const UpdateResult& result,
                           Clock::Duration took) {
  // A board without a serial number is called just "The board", with no gap where the number would
  // stand.
  const std::string board = serialNumber.empty() ? "The board" : "The board " + serialNumber;
  return "Done. " + board + " took " + result.image.filename().string() + " (" +
         std::to_string(result.total) + " records) in " + secondsText(took) +
         ".\nYou can unplug the board.";
}

// Chooses by the board's condition first and by the status only within it, because the same
// failure needs other advice once the board is in its loader or partly written. loadButton is the
// label the user is told to click.
std::string windowAdviceText(const UpdateResult& result, bool upgrading,
                             const std::string& loadButton) {
  const bool streamFailed = result.status == UpdateStatus::ReportFailed;
  // Starts in lower case because it always follows a semicolon.
  const std::string reconnectFirst =
      "if the board was unplugged, reconnect it and restart the program first.";
  const std::string condition = boardConditionText(result.board);
  switch (result.board) {
    case BoardCondition::Untouched:
      // Covers a stream that failed while the board still counts as untouched, as when the first
      // record is refused. Other untouched results only say that the board was left as it was.
      if (streamFailed)
        return "Nothing was written to the board. Click " + loadButton +
               " to try again; if the board was unplugged, reconnect it and restart the program.";
      return condition;
    case BoardCondition::LoaderRequested:
      if (result.status == UpdateStatus::BoardDidNotReturn)
        return "It may be waiting in its loader: reconnect it, restart the program and use " +
               loadButton + " to finish the update.";
      if (result.status == UpdateStatus::ImageInvalid)
        return "Put the firmware image in place, then click " + loadButton +
               " to finish the update.";
      // Does not offer the load button, since sending again to the same interface would meet the
      // same report length.
      if (result.status == UpdateStatus::ReportLengthInvalid)
        return "This program cannot send firmware to the board as it is now. Check that it is a "
               "supported board; unplugging it and plugging it in again restarts it.";
      return condition + " Click " + loadButton + " to finish the update; " + reconnectFirst;
    case BoardCondition::PartlyWritten:
      // An upgrade has sent the board into its loader, so the text can say where it is. A plain
      // load makes no such claim, because it streams to the board as it was opened.
      if (upgrading)
        return condition + " It is in its loader. Click " + loadButton +
               " to finish the update; " + reconnectFirst;
      return condition + " Click " + loadButton +
             " to try again; if the board was unplugged, reconnect it and restart the program.";
    case BoardCondition::Complete:
      break;
  }
  return {};
}

std::string imageHintText(const ImageHint& hint) {
  switch (hint.from) {
    case ImageHint::From::File:
      return "Check the file given with " + hint.option + ".";
    case ImageHint::From::Manifest:
      return "Check the images that the manifest given with " + hint.option + " names.";
    // The default needs a longer text, built below from the program's name, both image names and
    // the folders searched.
    case ImageHint::From::Default:
      break;
  }
  return "By default " + hint.program + " sends " + PrimaryImageName + " (" + AlternateImageName +
         " to product " + hex4(config::AlternateImageProductId) + ") from " +
         (hint.severalFolders ? "the first of " + hint.folders + " that holds it" : hint.folders) +
         "; name another file with " + hint.option + ".";
}

namespace {

// The command that finishes the job, or updates a board that was sent nothing.
std::string runToFinishText(BoardCondition board, const std::string& command) {
  // An untouched board has no job left half done, so the command is offered as an update and not
  // as finishing one.
  return (board == BoardCondition::Untouched ? "To update it, run: " : "To finish the job, run: ") +
         command;
}

}  // namespace

// Chooses by status first, unlike windowAdviceText, and uses the board's condition only to adjust
// the wording. The caller supplies the commands and option names through actions.
std::string commandLineAdviceText(const UpdateResult& r, const CommandLineActions& actions) {
  const bool untouched = r.board == BoardCondition::Untouched;
  const std::string thenRun = "then run: " + actions.finish;
  switch (r.status) {
    case UpdateStatus::Done:
      return {};
    case UpdateStatus::Stopped:
      return runToFinishText(r.board, actions.finish);
    case UpdateStatus::ImageInvalid:
      // Once the board has been told to restart, mending the image is not enough, so the finishing
      // command follows on its own line. For an untouched board the hint stands alone.
      return actions.imageHint + (untouched ? std::string{} : "\nThen run: " + actions.finish);
    case UpdateStatus::ReportLengthInvalid:
      return "This interface cannot take firmware. Check with " + actions.list +
             " that it is the board's update interface, and pick another with " +
             actions.chooseBoard + ".";
    case UpdateStatus::ReportFailed:
      return "Check the cable and the board's power, " + thenRun +
             (untouched ? "" : " (it sends the whole image again)");
    // The bracket warns that the transfer starts over from the first record and does not resume.
    // It is left out when the board is untouched.
    case UpdateStatus::BoardDidNotReturn:
      return "It may still be restarting, or sit in its loader under IDs hidfw does not accept; " +
             actions.list + " shows what is attached. Once it is there, finish with: " +
             actions.finish;
    case UpdateStatus::NoDevice:
      return "Try again; " + actions.list + " shows what is attached.";
  }
  return {};
}

// True for exactly those results whose commandLineAdviceText contains actions.finish, so a change
// to either switch must be matched in the other. A bad image counts only once the board is no
// longer untouched.
bool finishedByCommand(const UpdateResult& r) {
  switch (r.status) {
    case UpdateStatus::Stopped:
    case UpdateStatus::ReportFailed:
    case UpdateStatus::BoardDidNotReturn:
      return true;
    case UpdateStatus::ImageInvalid:
      return r.board != BoardCondition::Untouched;
    case UpdateStatus::Done:
    case UpdateStatus::ReportLengthInvalid:
    case UpdateStatus::NoDevice:
      return false;
  }
  return false;
}

std::string imageProblemText(const ImageFacts& image) {
  const std::string shown = "The firmware image " + image.path.string();
  switch (image.problem) {
    case ImageProblem::None:
      return {};
    case ImageProblem::EmptyPath:
      return "No firmware image was named: the path given is empty.";
    case ImageProblem::Missing:
      // With several folders searched, image.path is merely the first place looked, so naming it
      // alone would mislead. The file name and the whole list are given instead; with one folder
      // or a given file, the path itself is right.
      if (image.searched.size() > 1)
        return "The firmware image " + image.path.filename().string() +
               " is in none of the folders searched: " + folderListText(image.searched) + ".";
      return shown + " does not exist.";
    case ImageProblem::NotRegularFile:
      return shown + " is not a regular file.";
    case ImageProblem::Unreadable:
      // The text comes from the errno stored with the facts and not from the current one, which
      // later calls may have changed.
      return shown + " cannot be read: " + std::strerror(image.systemError) + ".";
    case ImageProblem::WrongSize:
      // An empty file lands here too, because 0 is not a positive multiple. A size of 80 would be
      // two records, while 100 leaves 20 bytes over and is refused.
      return shown + " is " + std::to_string(image.size) +
             " bytes long; an image must be a whole number of " + count(ImageRecordSize) +
             "-byte records, so its size must be a positive multiple of " +
             count(ImageRecordSize) + ".";
    case ImageProblem::TooLarge:
      // The byte count follows MaxImageSize (16777216), but "16 MiB" is fixed text and has to be
      // changed along with the constant.
      return shown + " is " + std::to_string(image.size) + " bytes long; an image may be at most " +
             std::to_string(MaxImageSize) + " bytes (16 MiB).";
    case ImageProblem::ChangedWhileRead:
      // sizeNow has two meanings, and this flag decides which sentence fits. A file opened at 400
      // bytes that gave only 120 "ended after 120 bytes"; one read in full whose size then moved
      // gets the second sentence.
      if (image.endedEarly)
        return shown + " changed while it was being read: it was " + std::to_string(image.size) +
               " bytes long when it was opened and ended after " + std::to_string(image.sizeNow) +
               " bytes.";
      return shown + " changed while it was being read: it was " + std::to_string(image.size) +
             " bytes long when it was opened and was " + std::to_string(image.sizeNow) +
             " bytes long once it had been read.";
  }
  return {};
}

// The row's function says what happened, and the note about a refused loader command is added
// whatever the status.
std::string updateMessage(const UpdateResult& result) {
  std::string text = rowOf(result.status).happened(result);
  const std::string note = withoutRestartText(result);
  // The space goes in only between two texts, so a status with an empty sentence leaves the note
  // without a leading space.
  if (!note.empty()) text += (text.empty() ? "" : " ") + note;
  return text;
}

}  // namespace hidfw
