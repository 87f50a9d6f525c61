#pragma once

// Firmware image files: which one a board gets, whether it is fit to send, and its bytes. An image
// is read whole into memory once, when it is checked, and everything about it (its kind, its size,
// its digest, every record sent) comes from those bytes: the file is never read again, so what is
// checked is what the board gets, whatever happens to the file afterwards. Images are small; one
// larger than MaxImageSize is refused.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/AcceptedDevices.h"

namespace hidfw {

inline constexpr std::size_t ImageRecordSize = 40;
// The most an image may hold, all of it in memory while it is sent: 16 MiB (419430 records).
inline constexpr std::uintmax_t MaxImageSize = std::uintmax_t{16} << 20;
inline constexpr const char* PrimaryImageName = "VELTRO.bin";
inline constexpr const char* AlternateImageName = "DEDUZI-D50.bin";

// What is wrong with an image, as a fact; the words are in update/Messages.
enum class ImageProblem {
  None,
  EmptyPath,         // the path given is empty
  Missing,           // nothing of that name (in any folder searched)
  NotRegularFile,    // a folder, a FIFO, a device...
  Unreadable,        // it cannot be opened or read; systemError says why
  WrongSize,         // not a positive multiple of ImageRecordSize; size says what it is
  TooLarge,          // over MaxImageSize; size says what it is
  ChangedWhileRead,  // it ended before its size, or its size moved, while it was read whole
};

struct ImageFacts {
  std::filesystem::path path;                  // the file chosen (or looked for first)
  std::vector<std::filesystem::path> searched;  // folders searched by name; empty for a given file
  ImageProblem problem = ImageProblem::None;
  int systemError = 0;         // errno, for Unreadable
  std::uintmax_t size = 0;     // bytes when it was opened
  std::size_t records = 0;     // whole records when it was opened
  // For ChangedWhileRead: the bytes there were to read when it ended early, else its size after.
  std::uintmax_t sizeNow = 0;
  bool endedEarly = false;  // for ChangedWhileRead: it ended before its size (not a size moved)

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

// One image file, read whole when it is opened: the bytes checked, held for the transfer; a copy
// shares them (they never change once read). Opening never creates a file and never blocks (a
// FIFO is refused, not waited on); the checks are made on the open descriptor, which is closed
// again before open() returns.
class ImageFile {
 public:
  ImageFile() = default;

  // Opens, checks and reads: a regular file whose size is a positive multiple of ImageRecordSize,
  // at most MaxImageSize, read to its end with that size unchanged.
  static ImageFile open(const ImageLocation& where);
  static ImageFile open(const std::filesystem::path& path) { return open(ImageLocation{path, {}}); }

  const ImageFacts& facts() const { return m_facts; }
  bool ok() const { return m_facts.ok() && m_bytes; }
  std::size_t records() const { return m_facts.records; }
  // Every byte that was checked, in order (records() records); empty unless ok().
  const std::vector<std::uint8_t>& bytes() const { return m_bytes ? *m_bytes : NoBytes; }

 private:
  static const std::vector<std::uint8_t> NoBytes;
  // The bytes of the size that was checked, or nothing (facts() say why).
  static std::shared_ptr<const std::vector<std::uint8_t>> readWhole(int fd, ImageFacts& facts);

  ImageFacts m_facts;
  std::shared_ptr<const std::vector<std::uint8_t>> m_bytes;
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
