#pragma once

// The words for what the update core reports as facts, and for what the user can do about them:
// one place, so that a condition reads the same wherever it is shown. A front end chooses the
// sentence and gives the names of its own actions (a button's caption, a command line).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/Clock.h"
#include "os/AccessProbe.h"
#include "update/FirmwareImage.h"
#include "update/JobListener.h"
#include "update/UpdateResult.h"

namespace hidfw {

// Why an image is refused or could not be sent, naming the file (or every folder searched).
std::string imageProblemText(const ImageFacts& image);

// What happened in an update, for the user; empty for a plain Done and for NoDevice.
std::string updateMessage(const UpdateResult& result);

// What happened, one sentence for each way a job ends; the status table (update/StatusTable)
// says which is whose, and updateMessage() is the one to call.
namespace ended {
std::string nothing(const UpdateResult& result);  // a plain Done, NoDevice
std::string reportLengthInvalid(const UpdateResult& result);
std::string imageInvalid(const UpdateResult& result);
std::string reportFailed(const UpdateResult& result);
std::string boardDidNotReturn(const UpdateResult& result);
std::string stopped(const UpdateResult& result);
}  // namespace ended

// "A", "A and B", "A, B and C".
std::string folderListText(const std::vector<std::filesystem::path>& folders);

// A time to a tenth of a second, the tenth left out from 10 s on when it is zero: "0.5 s",
// "3.0 s", "12.5 s", "30 s".
std::string secondsText(Clock::Duration d);

// A time to the millisecond: "452 ms".
std::string millisecondsText(Clock::Duration d);

// One stage of the upgrade's wait as it is reached, with its time since the loader command:
// "452 ms: a device appeared on its port: /dev/hidraw5 (1209:0002, accepted)". `openedPath` is
// the interface opened, for WaitStage::Opened.
std::string waitStageText(WaitStage stage, const WaitTimeline& timeline,
                          const std::string& openedPath);

// "The board was back 470 ms after the command to restart (it left after 20 ms)."; empty when
// the wait opened no board.
std::string backText(const WaitTimeline& timeline);

// Said when the system's HID library does not start, so that no board can be listed.
std::string hidLibraryFailedText();

// Said when a simulation cannot start because its sample images could not be written.
std::string sampleImagesFailedText(const std::string& why);

// What the user can do about a board that was found but could not be opened. Where a udev rule
// decides (access.byUdevRule), a board this user may not open is told apart by `access`: no rule
// of hidfw's where udev reads rules (install it), or a rule that lets in neither this user nor the
// group it is in (join the group, log in again), naming the rule found.
std::string openFailureAdvice(const ApiResult& failure, const AccessFacts& access);

// "The board /dev/hidraw3 cannot be opened: why.", the path as it is to be shown (empty: not
// named).
std::string cannotOpenText(const std::string& shownPath, const ApiResult& failure);

// Said of a board whose job could not be started because the system gave it no `lacking` ("thread",
// "memory"), for the reason `why`: nothing was sent to it.
std::string cannotStartText(const std::string& lacking, const std::string& why);

// What to do about a board whose job could not be started: more tasks or memory for the program,
// or fewer boards at once; then `again`, the command that updates it again.
std::string cannotStartAdviceText(const std::string& again);

// A board that another run of the programs on this computer (`heldBy`: "process 1234") is
// updating; nothing was sent to it.
std::string inUseText(const std::string& heldBy);
// What to do then, with `again` the command that updates it.
std::string inUseAdviceText(const std::string& again);

// The notice for a board at `path` that this user may not open: what was found, then what to do
// (openFailureAdvice).
std::string mayNotOpenText(const std::string& path, const ApiResult& failure,
                           const AccessFacts& access);

// The question before stopping an update that has begun: what stopping now would leave
// (boardConditionText), and the front end's action that finishes the update afterwards, as the
// user sees it named (a button's caption in quotes).
std::string stopQuestionText(BoardCondition leftAs, const std::string& finishAction);

// How an update left the board, in one sentence that every front end shows for that condition;
// empty for a board that took the whole image.
std::string boardConditionText(BoardCondition board);

// The same in a few words, for a line of its own among many boards' ("the board is partly
// written"); empty for
// a board that took the whole image.
std::string boardConditionWords(BoardCondition board);

// For a window, whose button that loads the firmware is `loadButton` as the user sees it named
// (its caption in quotes), and which is started again to go on with a board it left:
// what to do next after an update that did not end Done, after updateMessage(), for a load or
// (`upgrading`) an upgrade;
std::string windowAdviceText(const UpdateResult& result, bool upgrading,
                             const std::string& loadButton);
// and what is left to do once the window has closed on the board so; empty for a board that
// needs nothing more.
std::string windowLeavingText(BoardCondition board, const std::string& loadButton);

// A window's status line while a flow goes on: the loader command going out, the wait for the
// board back with the whole seconds it has lasted, and the records sent with the time left (none:
// not known yet), "Sending 980 of 2000 records (49 %), 0:01 left".
std::string restartingStatusText();
std::string waitingStatusText(Clock::Duration waited);
std::string sendingStatusText(std::size_t sent, std::size_t total,
                              std::optional<Clock::Duration> left);
// A window's status line while no board is there to update: none was found, or the one shown has
// been unplugged.
std::string noBoardStatusText();
std::string unpluggedStatusText();
// A window's line naming the image a click would send, before anything is sent: its file name,
// records and the first 12 digits of its SHA-256 (`sha256Hex`, in hex), "Image: veltro-1.15.bin,
// 2000 records, SHA-256 3f2a9c81d0e4"; for an image that is not fit, why (imageProblemText).
std::string imageLineText(const ImageFacts& image, const std::string& sha256Hex);
// A window's result once a flow ended Done: the board's serial number (empty: it has none), the
// image sent, its records and the time the flow took, then that the board may be unplugged.
std::string doneResultText(const std::string& serialNumber, const UpdateResult& result,
                           Clock::Duration took);

// For a command line, whose actions are commands and options as the user types them:
// which image it sent and how to name another, for the advice after an image was refused,
struct ImageHint {
  enum class From { File, Manifest, Default } from;
  std::string option;   // the option that named it ("--image"), or for the default the one that
                        // names another file, with its argument ("--image FILE")
  std::string program;  // the program that sends the default
  std::string folders;  // for the default, where it is looked for, as shown
  bool severalFolders = false;
};
std::string imageHintText(const ImageHint& hint);
struct CommandLineActions {
  std::string finish;       // the command that finishes (or repeats) the update, for the board
                            // as it was left
  std::string list;         // the command that shows what is attached, in quotes
  std::string chooseBoard;  // the option that picks another interface, with its argument
  std::string imageHint;    // which image was sent and how to name another, in sentences
};
// and what to do next after an update that did not end Done, the board's condition left out
// (the image hint is imageHintText()'s).
std::string commandLineAdviceText(const UpdateResult& result, const CommandLineActions& actions);
// Whether that advice runs actions.finish: a command line finishes the job (or repeats it).
bool finishedByCommand(const UpdateResult& result);

}  // namespace hidfw
