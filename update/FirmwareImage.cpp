#include "update/FirmwareImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "os/OpenFile.h"
#include "update/Messages.h"

namespace hidfw {
namespace {

// The absolute form of a path where it can be had; the path as given otherwise (for instance
// when the working folder was deleted). Never throws.
std::filesystem::path absoluteIfPossible(const std::filesystem::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(p, ec);
  return ec ? p : absolute;
}

// True when the folder holds something of this name (a file, a folder...; a link counts when what
// it points to exists). Never throws.
bool holds(const std::filesystem::path& candidate) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(candidate, ec));
}

}  // namespace

ImageChoice::ImageChoice(std::filesystem::path folder, std::optional<std::filesystem::path> fixed)
    : folders{std::move(folder)}, fixedImage(std::move(fixed)) {}

ImageChoice::ImageChoice(std::vector<std::filesystem::path> searchOrder,
                         std::optional<std::filesystem::path> fixed)
    : folders(std::move(searchOrder)), fixedImage(std::move(fixed)) {}

const char* ImageChoice::nameFor(std::uint16_t productId, const AcceptedDevices& accepted) {
  return productId == accepted.AlternateImageProductId ? AlternateImageName : PrimaryImageName;
}

ImageLocation ImageChoice::locate(std::uint16_t productId, const AcceptedDevices& accepted) const {
  if (fixedImage) return {absoluteIfPossible(*fixedImage), {}};
  ImageLocation where;
  const char* name = nameFor(productId, accepted);
  for (const std::filesystem::path& folder : folders) {
    const auto absolute = absoluteIfPossible(folder);
    where.searched.push_back(absolute);
    if (where.path.empty() && holds(absolute / name)) where.path = absolute / name;
  }
  if (where.path.empty())
    where.path = where.searched.empty() ? std::filesystem::path(name) : where.searched[0] / name;
  return where;
}

ImageFile::~ImageFile() { close(); }

ImageFile::ImageFile(ImageFile&& other) noexcept { *this = std::move(other); }

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_facts = std::move(other.m_facts);
    m_recordsRead = other.m_recordsRead;
    m_ahead = std::move(other.m_ahead);
    m_aheadPos = other.m_aheadPos;
    m_aheadEnd = other.m_aheadEnd;
    m_bytesRead = other.m_bytesRead;
  }
  return *this;
}

bool ImageFile::fail(ImageProblem problem, int systemError) {
  m_facts.problem = problem;
  m_facts.systemError = systemError;
  return false;
}

ImageFile ImageFile::open(const ImageLocation& where) {
  ImageFile file;
  file.m_facts.path = where.path;
  file.m_facts.searched = where.searched;
  if (where.path.empty()) {
    file.fail(ImageProblem::EmptyPath, 0);
    return file;
  }
  file.m_fd = openForReading(where.path);
  if (file.m_fd < 0) {
    const int error = errno;
    if (error == EISDIR)
      file.fail(ImageProblem::NotRegularFile, 0);
    else
      file.fail(error == ENOENT || error == ENOTDIR ? ImageProblem::Missing
                                                    : ImageProblem::Unreadable,
                error);
    return file;
  }
  struct stat st {};
  if (::fstat(file.m_fd, &st) != 0) {
    file.fail(ImageProblem::Unreadable, errno);
  } else if (!S_ISREG(st.st_mode)) {
    file.fail(ImageProblem::NotRegularFile, 0);
  } else {
    file.m_facts.size = static_cast<std::uintmax_t>(st.st_size);
    if (file.m_facts.size == 0 || file.m_facts.size % ImageRecordSize != 0)
      file.fail(ImageProblem::WrongSize, 0);
    else
      file.m_facts.records = static_cast<std::size_t>(file.m_facts.size / ImageRecordSize);
  }
  if (!file.m_facts.ok())
    file.close();
  else
    file.m_ahead.resize(ReadAheadRecords * ImageRecordSize);
  return file;
}

bool ImageFile::read(ImageRecord& record) {
  if (m_fd < 0) return false;
  m_facts.recordReached = m_recordsRead + 1;
  if (m_aheadEnd - m_aheadPos < record.size() && !refill()) return false;
  std::copy_n(m_ahead.begin() + static_cast<std::ptrdiff_t>(m_aheadPos), record.size(),
              record.begin());
  m_aheadPos += record.size();
  ++m_recordsRead;
  return true;
}

// Until a whole record is there: what is left moves to the front, and the file fills the rest, up
// to the size that was checked.
bool ImageFile::refill() {
  std::copy(m_ahead.begin() + static_cast<std::ptrdiff_t>(m_aheadPos),
            m_ahead.begin() + static_cast<std::ptrdiff_t>(m_aheadEnd), m_ahead.begin());
  m_aheadEnd -= m_aheadPos;
  m_aheadPos = 0;
  while (m_aheadEnd < ImageRecordSize) {
    const std::uintmax_t left = m_facts.size - m_bytesRead;
    // At most one read-ahead block, which fits the count of read() on every system (on Windows
    // it is an unsigned int).
    const auto want = static_cast<unsigned>(
        std::min<std::uintmax_t>(m_ahead.size() - m_aheadEnd, left));
    const ssize_t n = want ? ::read(m_fd, m_ahead.data() + m_aheadEnd, want) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ImageProblem::Unreadable, errno);
    if (n == 0) {  // it ended before the size it had when it was checked
      m_facts.endedEarly = true;
      return fail(ImageProblem::ChangedWhileSent, 0);
    }
    m_aheadEnd += static_cast<std::size_t>(n);
    m_bytesRead += static_cast<std::uintmax_t>(n);
  }
  return true;
}

bool ImageFile::unchangedAtEnd() {
  if (m_fd < 0) return false;
  struct stat st {};
  if (::fstat(m_fd, &st) != 0) return fail(ImageProblem::Unreadable, errno);
  m_facts.sizeNow = static_cast<std::uintmax_t>(st.st_size);
  if (m_facts.sizeNow != m_facts.size) return fail(ImageProblem::ChangedWhileSent, 0);
  return true;
}

bool ImageFile::rewind() {
  if (m_fd < 0) return false;
  if (::lseek(m_fd, 0, SEEK_SET) != 0) return fail(ImageProblem::Unreadable, errno);
  m_recordsRead = 0;
  m_aheadPos = m_aheadEnd = 0;
  m_bytesRead = 0;
  m_facts.recordReached = 0;
  return true;
}

void ImageFile::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

ImageCheck checkImage(const std::filesystem::path& path) {
  const ImageFile file = ImageFile::open(path);
  ImageCheck check;
  check.ok = file.ok();
  check.size = file.facts().size;
  check.records = file.records();
  if (!check.ok) check.message = imageProblemText(file.facts());
  return check;
}

}  // namespace hidfw
