#pragma once

// The system's journal, for a fleet's history: with --journal (and by default when standard error
// is the journal already) each board's result is also one structured entry of the journal, so
// that the journal's own shipping (systemd-journal-upload to systemd-journal-remote, or any
// collector that reads it) carries the history of many stations to one place. The entry is built
// here; one file per system sends it: os/JournalPosix.cpp (libsystemd, the only file that includes
// its headers), os/JournalWindows.cpp (no journal).

#include <memory>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Outcome.h"

namespace hidfw::cli {

// One field of an entry: its name (upper-case letters, digits and '_') and its value.
struct JournalField {
  std::string name;
  std::string value;
};
using JournalEntry = std::vector<JournalField>;

// The MESSAGE_ID of every board's result, the same in every version of the program, so that a
// collector can pick them out: journalctl MESSAGE_ID=4e544edd15574697aa860e5805115eb5
inline constexpr const char* BoardResultMessageId = "4e544edd15574697aa860e5805115eb5";

// The entry of one board's result: MESSAGE, MESSAGE_ID, PRIORITY, SYSLOG_IDENTIFIER, then
// HIDFW_COMMAND, HIDFW_SLOT, HIDFW_PORT, HIDFW_SERIAL,
// HIDFW_{VENDOR_ID,PRODUCT_ID,VERSION}_{BEFORE,AFTER}, HIDFW_IMAGE, HIDFW_IMAGE_SIZE,
// HIDFW_IMAGE_SHA256, HIDFW_RECORDS, HIDFW_TOTAL_RECORDS, HIDFW_SECONDS, HIDFW_RESULT,
// HIDFW_EXIT_CODE and HIDFW_NEXT. A fact that is not known (no slot, no serial number, no image
// sent, no IDs after) leaves its field out.
JournalEntry journalEntry(const BoardOutcome& outcome, Flow flow);

class Journal {
 public:
  virtual ~Journal() = default;
  // Sends one entry: empty when the journal took it, else why not.
  virtual std::string send(const JournalEntry& entry) = 0;
};

// The system's journal; null where the system has none or it is not running (no journald).
std::unique_ptr<Journal> systemJournal();

// True when standard error is a stream to the journal: $JOURNAL_STREAM, which systemd sets for a
// service's standard error, names its device and inode.
bool standardErrorIsJournal();

}  // namespace hidfw::cli
