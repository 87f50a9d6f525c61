#include "update/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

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

ImageFile::ImageFile(ImageFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_facts(std::move(other.m_facts)),
      m_recordsRead(other.m_recordsRead) {}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept {
  if (this != &other) {
    close();
    m_fd = std::exchange(other.m_fd, -1);
    m_facts = std::move(other.m_facts);
    m_recordsRead = other.m_recordsRead;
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
  // Non-blocking, so that a FIFO or a device node put in the image's place cannot hold us up.
  file.m_fd = ::open(where.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file.m_fd < 0) {
    const int error = errno;
    file.fail(error == ENOENT || error == ENOTDIR ? ImageProblem::Missing : ImageProblem::Unreadable,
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
  if (!file.m_facts.ok()) file.close();
  return file;
}

bool ImageFile::read(ImageRecord& record) {
  if (m_fd < 0) return false;
  m_facts.recordReached = m_recordsRead + 1;
  std::size_t got = 0;
  while (got < record.size()) {
    const ssize_t n = ::read(m_fd, record.data() + got, record.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ImageProblem::Unreadable, errno);
    if (n == 0) {
      m_facts.endedEarly = true;
      return fail(ImageProblem::ChangedWhileSent, 0);
    }
    got += static_cast<std::size_t>(n);
  }
  ++m_recordsRead;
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
