// The journal on Linux: libsystemd's sd_journal_sendv. The only file that includes systemd's
// headers.

#include <sys/stat.h>
#include <sys/uio.h>
// No CODE_FILE, CODE_LINE and CODE_FUNC in the entries: they would name this file as the build
// saw it, not the board.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Journal.h"

namespace hidfw::cli {
namespace {

class SystemdJournal final : public Journal {
 public:
  std::string send(const JournalEntry& entry) override {
    std::vector<std::string> fields;
    fields.reserve(entry.size());
    for (const JournalField& field : entry) fields.push_back(field.name + "=" + field.value);
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (std::string& field : fields) parts.push_back({field.data(), field.size()});
    const int r = sd_journal_sendv(parts.data(), static_cast<int>(parts.size()));
    if (r >= 0) return {};
    return std::strerror(-r);
  }
};

}  // namespace

// libsystemd drops an entry without a word when journald is not there to take it, so a journal
// whose socket is missing is none at all.
std::unique_ptr<Journal> systemJournal() {
  struct stat st {};
  if (stat("/run/systemd/journal/socket", &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  return std::make_unique<SystemdJournal>();
}

bool standardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat st {};
  if (fstat(2, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

}  // namespace hidfw::cli
