#pragma once

// How the end of an update is named, one row per UpdateStatus: the word the JSON events, the
// summary and the history give as its result, the exit status of a hidfw-cli run whose board ended
// so, and which of the catalogue's sentences (update/Messages) says what happened.

#include <string>
#include <string_view>

#include "update/UpdateResult.h"

namespace hidfw {

// The exit status of hidfw-cli. These numbers are part of its interface (scripts test them);
// --help and the manual page list them in words.
enum class ExitCode : int {
  Success = 0,
  Failure = 1,            // anything else: the system's HID listing failed, no simulation, ...
  Usage = 2,              // the command line was not understood (the parser says why)
  NoBoard = 3,            // no accepted board attached (or none matches --board)
  SeveralBoards = 4,      // more than one accepted board and no --board to pick one
  CannotOpen = 5,         // the board is there but cannot be opened (usually permissions)
  ImageInvalid = 6,       // the image is missing, unreadable, not whole 40-byte records, or
                          // not the one pinned (--expect-sha256, the image manifest)
  TransferFailed = 7,     // a report was refused, the image failed while being read, or the
                          // board's feature reports are too short (or of unknown length)
  BoardDidNotReturn = 8,  // the board did not come back from its restart within --timeout
  Interrupted = 130,      // stopped by Ctrl-C (SIGINT), SIGTERM or SIGHUP
};

struct ResultNames {
  std::string_view word;  // "done", "report-failed", ...
  ExitCode exitCode;
};

struct StatusRow {
  UpdateStatus status;
  ResultNames names;
  std::string (*happened)(const UpdateResult&);  // what happened, in the catalogue's words
};

const StatusRow& rowOf(UpdateStatus status);

// The names of how a job ended.
const ResultNames& namesOf(UpdateStatus status);

// The names of a board that was found but could not be opened, so that no job ran for it.
inline constexpr ResultNames CannotOpenNames{"cannot-open", ExitCode::CannotOpen};

// The names of a board whose job could not be started (the system gave no thread, or no memory,
// for it), so that nothing was sent to it.
inline constexpr ResultNames CannotStartNames{"cannot-start", ExitCode::Failure};

// The names of a board that another run of the programs on this computer is updating, so that
// nothing was sent to it: as one that cannot be opened.
inline constexpr ResultNames InUseNames{"in-use", ExitCode::CannotOpen};

}  // namespace hidfw
