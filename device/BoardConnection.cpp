#include "device/BoardConnection.h"

#include <utility>

namespace hidfw {

BoardConnection::BoardConnection(HidInterfaceInfo info, std::unique_ptr<HidDevice> reportDevice,
                                 HidAttributes attributes)
    : m_info(std::move(info)), m_attributes(attributes), m_reportDevice(std::move(reportDevice)) {}

BoardConnection::~BoardConnection() { close(); }

BoardConnection::BoardConnection(BoardConnection&& other) noexcept
    : m_info(std::move(other.m_info)),
      m_attributes(other.m_attributes),
      m_caps(std::move(other.m_caps)),
      m_reportDevice(std::move(other.m_reportDevice)),
      m_stringDevice(std::move(other.m_stringDevice)) {}

BoardConnection& BoardConnection::operator=(BoardConnection&& other) noexcept {
  if (this == &other) return *this;
  close();
  m_info = std::move(other.m_info);
  m_attributes = other.m_attributes;
  m_caps = std::move(other.m_caps);
  m_reportDevice = std::move(other.m_reportDevice);
  m_stringDevice = std::move(other.m_stringDevice);
  return *this;
}

void BoardConnection::close() noexcept {
  m_reportDevice.reset();
  m_stringDevice.reset();
}

ApiResult BoardConnection::openStringDevice(HidPlatform& platform) {
  return platform.open(m_info.path, OpenMode::NonBlocking, m_stringDevice);
}

ApiResult BoardConnection::readReportCaps() {
  m_caps = {};
  if (!m_reportDevice)
    return ApiResult::failure("read the feature-report length of " + m_info.path,
                              ApiError::InvalidArgument, "the board is not open");
  std::uint16_t length = 0;
  ApiResult result = m_reportDevice->getFeatureReportLength(length);
  if (!result.ok()) {
    m_caps.descriptorError = result.describe();
    return result;
  }
  m_caps.featureReportByteLength = length;
  if (length == 0) m_caps.descriptorError = "the board declares no feature report";
  return result;
}

}  // namespace hidfw
