// Windows has no journal: --journal is refused, and standard error is never the journal.

#include "cli/Journal.h"

namespace hidfw::cli {

std::unique_ptr<Journal> systemJournal() { return nullptr; }

bool standardErrorIsJournal() { return false; }

}  // namespace hidfw::cli
