#pragma once

// Firmware image files: which one a board gets, whether it is fit to send, and reading it record
// by record (never more than one record in memory).

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "device/AcceptedDevices.h"

namespace hidfw {

inline constexpr std::size_t ImageRecordSize = 40;
inline constexpr const char* PrimaryImageName = "VELTRO.bin";
inline constexpr const char* AlternateImageName = "DEDUZI-D50.bin";

using ImageRecord = std::array<std::uint8_t, ImageRecordSize>;

// Where the images are: by default the two names in one folder, chosen by product ID; a front end
// may name one file for every board instead.
struct ImageChoice {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> fixedImage;

  std::filesystem::path pathFor(std::uint16_t productId, const AcceptedDevices& accepted) const;
};

struct ImageCheck {
  bool ok = false;
  std::uintmax_t size = 0;
  std::size_t records = 0;
  std::string message;  // why it is refused, naming the full path; empty when ok
};

// An image is fit to send when it is a readable regular file whose size is a positive multiple of
// ImageRecordSize. Nothing is created.
ImageCheck checkImage(const std::filesystem::path& path);

class ImageReader {
 public:
  // Opens an existing file for reading; never creates one.
  bool open(const std::filesystem::path& path, std::string& error);
  // Reads the next whole record; false with an error at the end or on a short or failed read.
  bool read(ImageRecord& record, std::string& error);
  void close();
  bool isOpen() const { return m_file.is_open(); }

 private:
  std::ifstream m_file;
  std::filesystem::path m_path;
  std::size_t m_recordsRead = 0;
};

}  // namespace hidfw
