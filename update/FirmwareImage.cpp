#include "update/FirmwareImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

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

const std::vector<std::uint8_t> ImageFile::NoBytes;

ImageFile ImageFile::open(const ImageLocation& where) {
  ImageFile file;
  ImageFacts& facts = file.m_facts;
  facts.path = where.path;
  facts.searched = where.searched;
  if (where.path.empty()) {
    facts.problem = ImageProblem::EmptyPath;
    return file;
  }
  const int fd = openForReading(where.path);
  if (fd < 0) {
    const int error = errno;
    if (error == EISDIR) {
      facts.problem = ImageProblem::NotRegularFile;
    } else {
      facts.problem = error == ENOENT || error == ENOTDIR ? ImageProblem::Missing
                                                         : ImageProblem::Unreadable;
      facts.systemError = error;
    }
    return file;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    facts.problem = ImageProblem::Unreadable;
    facts.systemError = errno;
  } else if (!S_ISREG(st.st_mode)) {
    facts.problem = ImageProblem::NotRegularFile;
  } else {
    facts.size = static_cast<std::uintmax_t>(st.st_size);
    if (facts.size > MaxImageSize)
      facts.problem = ImageProblem::TooLarge;
    else if (facts.size == 0 || facts.size % ImageRecordSize != 0)
      facts.problem = ImageProblem::WrongSize;
    else
      facts.records = static_cast<std::size_t>(facts.size / ImageRecordSize);
  }
  if (facts.ok()) file.m_bytes = readWhole(fd, facts);
  ::close(fd);
  return file;
}

// Every byte of the size that was checked, then the size once more: a file that ends early or
// whose size moved while it was read is refused, as a file cut or grown by a writer at work.
std::shared_ptr<const std::vector<std::uint8_t>> ImageFile::readWhole(int fd, ImageFacts& facts) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(facts.size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    // At most 64 KiB a call, which fits the count of read() on every system (on Windows it is an
    // unsigned int).
    const auto want = static_cast<unsigned>(std::min<std::size_t>(bytes->size() - got, 1 << 16));
    const ssize_t n = ::read(fd, bytes->data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      facts.problem = ImageProblem::Unreadable;
      facts.systemError = errno;
      return nullptr;
    }
    if (n == 0) {
      facts.problem = ImageProblem::ChangedWhileRead;
      facts.endedEarly = true;
      facts.sizeNow = got;
      return nullptr;
    }
    got += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    facts.problem = ImageProblem::Unreadable;
    facts.systemError = errno;
    return nullptr;
  }
  facts.sizeNow = static_cast<std::uintmax_t>(st.st_size);
  if (facts.sizeNow == facts.size) return bytes;
  facts.problem = ImageProblem::ChangedWhileRead;
  return nullptr;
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
