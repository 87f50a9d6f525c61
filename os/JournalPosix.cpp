// The journal on Linux: libsystemd's sd_journal_sendv. The only file that includes systemd's
// headers. libsystemd is loaded when a journal is asked for, not linked: loading it and the six
// libraries it needs cost a run that writes no journal about 90 system calls before its first
// report.

#include <dlfcn.h>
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

using SendV = decltype(&sd_journal_sendv);

class SystemdJournal final : public Journal {
 public:
  SystemdJournal(void* library, SendV sendv) : m_library(library), m_sendv(sendv) {}
  ~SystemdJournal() override { dlclose(m_library); }
  SystemdJournal(const SystemdJournal&) = delete;
  SystemdJournal& operator=(const SystemdJournal&) = delete;

  std::string send(const JournalEntry& entry) override {
    std::vector<std::string> fields;
    fields.reserve(entry.size());
    for (const JournalField& field : entry) fields.push_back(field.name + "=" + field.value);
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    for (std::string& field : fields) parts.push_back({field.data(), field.size()});
    const int r = m_sendv(parts.data(), static_cast<int>(parts.size()));
    if (r >= 0) return {};
    return std::strerror(-r);
  }

 private:
  void* const m_library;
  const SendV m_sendv;
};

}  // namespace

// libsystemd drops an entry without a word when journald is not there to take it, so a journal
// whose socket is missing is none at all; so is one without libsystemd.
std::unique_ptr<Journal> systemJournal() {
  struct stat st {};
  if (stat("/run/systemd/journal/socket", &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  void* const library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  // The plain sd_journal_sendv, without the source location, as SD_JOURNAL_SUPPRESS_LOCATION has
  // the header declare it.
  const auto sendv = reinterpret_cast<SendV>(dlsym(library, "sd_journal_sendv"));
  if (!sendv) {
    dlclose(library);
    return nullptr;
  }
  return std::make_unique<SystemdJournal>(library, sendv);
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
