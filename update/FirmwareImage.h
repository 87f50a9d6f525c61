#pragma once

// Firmware image files: which one a board gets, whether it is fit to send, and reading it record
// by record (never more than one record in memory). An image is opened once and everything about
// it (its kind, its size, every record) comes from that one open file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "device/AcceptedDevices.h"

namespace hidfw {

inline constexpr std::size_t ImageRecordSize = 40;
inline constexpr const char* PrimaryImageName = "VELTRO.bin";
inline constexpr const char* AlternateImageName = "DEDUZI-D50.bin";

using ImageRecord = std::array<std::uint8_t, ImageRecordSize>;

// What is wrong with an image, as a fact; the words are in update/Messages.
enum class ImageProblem {
  None,
  EmptyPath,         // the path given is empty
  Missing,           // nothing of that name (in any folder searched)
  NotRegularFile,    // a folder, a FIFO, a device...
  Unreadable,        // it cannot be opened or read; systemError says why
  WrongSize,         // not a positive multiple of ImageRecordSize; size says what it is
  ChangedWhileSent,  // a record could not be read whole, or the size moved by the end
};

struct ImageFacts {
  std::filesystem::path path;                  // the file chosen (or looked for first)
  std::vector<std::filesystem::path> searched;  // folders searched by name; empty for a given file
  ImageProblem problem = ImageProblem::None;
  int systemError = 0;           // errno, for Unreadable
  std::uintmax_t size = 0;       // bytes when it was checked
  std::uintmax_t sizeNow = 0;    // bytes at the end, for ChangedWhileSent found by the size
  std::size_t records = 0;       // whole records when it was checked
  std::size_t recordReached = 0;  // the record (from 1) being read when a problem was found
  bool endedEarly = false;        // for ChangedWhileSent: a read came short (not the size at the end)

  bool ok() const { return problem == ImageProblem::None; }
};

// Where an image was looked for, and what was found.
struct ImageLocation {
  std::filesystem::path path;  // the first folder holding the name, or the first folder's path
  std::vector<std::filesystem::path> searched;
};

// Where the images are: by default the two names, chosen by product ID, looked for in each folder
// in turn, the first folder holding the name winning; a front end may instead name one file for
// every board, which is used as given.
struct ImageChoice {
  std::vector<std::filesystem::path> folders;
  std::optional<std::filesystem::path> fixedImage;

  ImageChoice() = default;
  ImageChoice(std::filesystem::path folder, std::optional<std::filesystem::path> fixed = {});
  ImageChoice(std::vector<std::filesystem::path> searchOrder,
              std::optional<std::filesystem::path> fixed = {});

  // The image file's name for a board of this product.
  static const char* nameFor(std::uint16_t productId, const AcceptedDevices& accepted);
  ImageLocation locate(std::uint16_t productId, const AcceptedDevices& accepted) const;
  std::filesystem::path pathFor(std::uint16_t productId, const AcceptedDevices& accepted) const {
    return locate(productId, accepted).path;
  }
};

// One image file, open for reading. Opening never creates a file and never blocks (a FIFO is
// refused, not waited on); the checks are made on the open descriptor. Records are read ahead in
// blocks of ReadAheadRecords, never beyond the size that was checked.
class ImageFile {
 public:
  static constexpr std::size_t ReadAheadRecords = 102;  // 4080 bytes: one system call per block

  ImageFile() = default;
  ~ImageFile();
  ImageFile(ImageFile&& other) noexcept;
  ImageFile& operator=(ImageFile&& other) noexcept;
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Opens and checks: a regular file whose size is a positive multiple of ImageRecordSize.
  static ImageFile open(const ImageLocation& where);
  static ImageFile open(const std::filesystem::path& path) { return open(ImageLocation{path, {}}); }

  const ImageFacts& facts() const { return m_facts; }
  bool ok() const { return m_fd >= 0 && m_facts.ok(); }
  std::size_t records() const { return m_facts.records; }
  std::size_t recordsRead() const { return m_recordsRead; }

  // The next whole record; false (the problem set in facts()) on a short or failed read.
  bool read(ImageRecord& record);
  // After the last record: false (ChangedWhileSent) when the size is not what was checked.
  bool unchangedAtEnd();
  // Back to the first record of the same open file, so that the file a front end read whole (for
  // its digest, say) is the very one a job then sends; false (Unreadable) when the system cannot.
  bool rewind();
  void close();

 private:
  bool fail(ImageProblem problem, int systemError);
  bool refill();

  int m_fd = -1;
  ImageFacts m_facts;
  std::size_t m_recordsRead = 0;
  std::vector<std::uint8_t> m_ahead;  // bytes read from the file and not yet handed out
  std::size_t m_aheadPos = 0;
  std::size_t m_aheadEnd = 0;
  std::uintmax_t m_bytesRead = 0;
};

// For a front end that shows the image before an update: its facts, and the sentence that says
// why it is refused (empty when it is fit).
struct ImageCheck {
  bool ok = false;
  std::uintmax_t size = 0;
  std::size_t records = 0;
  std::string message;
};
ImageCheck checkImage(const std::filesystem::path& path);

}  // namespace hidfw
