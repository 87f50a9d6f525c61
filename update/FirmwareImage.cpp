#include "update/FirmwareImage.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace hidfw {

std::filesystem::path ImageChoice::pathFor(std::uint16_t productId,
                                           const AcceptedDevices& accepted) const {
  if (fixedImage) return std::filesystem::absolute(*fixedImage);
  const char* name =
      productId == accepted.AlternateImageProductId ? AlternateImageName : PrimaryImageName;
  return std::filesystem::absolute(folder / name);
}

ImageCheck checkImage(const std::filesystem::path& path) {
  ImageCheck check;
  const std::string shown = "The firmware image " + path.string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    check.message = shown + (ec && ec != std::errc::no_such_file_or_directory
                                 ? " cannot be examined: " + ec.message() + "."
                                 : " does not exist.");
    return check;
  }
  if (!std::filesystem::is_regular_file(status)) {
    check.message = shown + " is not a regular file.";
    return check;
  }
  check.size = std::filesystem::file_size(path, ec);
  if (ec) {
    check.message = shown + " cannot be examined: " + ec.message() + ".";
    return check;
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    check.message = shown + " cannot be read: " + std::strerror(errno) + ".";
    return check;
  }
  if (check.size == 0 || check.size % ImageRecordSize != 0) {
    check.message = shown + " is " + std::to_string(check.size) +
                    " bytes long; an image must be a whole number of " +
                    std::to_string(ImageRecordSize) +
                    "-byte records, so its size must be a positive multiple of " +
                    std::to_string(ImageRecordSize) + ".";
    return check;
  }
  check.records = static_cast<std::size_t>(check.size / ImageRecordSize);
  check.ok = true;
  return check;
}

bool ImageReader::open(const std::filesystem::path& path, std::string& error) {
  close();
  m_path = path;
  m_recordsRead = 0;
  m_file.open(path, std::ios::binary | std::ios::in);
  if (!m_file.is_open()) {
    error = "The firmware image " + path.string() + " cannot be opened: " + std::strerror(errno) +
            ".";
    return false;
  }
  return true;
}

bool ImageReader::read(ImageRecord& record, std::string& error) {
  m_file.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
  if (m_file.gcount() != static_cast<std::streamsize>(record.size())) {
    error = "Reading record " + std::to_string(m_recordsRead + 1) + " of the firmware image " +
            m_path.string() + " failed: the file ended early or changed while it was being sent.";
    return false;
  }
  ++m_recordsRead;
  return true;
}

void ImageReader::close() {
  if (m_file.is_open()) m_file.close();
  m_file.clear();
}

}  // namespace hidfw
