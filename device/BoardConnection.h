#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "device/HidPlatform.h"

namespace hidfw {

// What is known of the board's reports. featureReportByteLength is the length of every feature
// report we send, report-ID byte included; 0 when it is unknown, and then descriptorError says
// why.
struct HidCaps {
  std::uint16_t featureReportByteLength = 0;
  std::string descriptorError;
};

// One accepted board as it was opened: the interface as the system listed it, the attributes read
// through it, its report lengths once read, and the two open devices on it. The report device
// carries the attributes, the capabilities and the feature reports; the string device, opened
// non-blocking, the identity strings.
//
// It is the only owner of the two devices, so it moves and is never copied. Letting it go (its end,
// or another connection moved over it) closes the report device first, then the string
// device; a connection that holds nothing closes nothing.
class BoardConnection {
 public:
  BoardConnection() = default;
  // Takes `reportDevice`, opened on `info.path` for the board's reports, with the attributes read
  // through it.
  BoardConnection(HidInterfaceInfo info, std::unique_ptr<HidDevice> reportDevice,
                  HidAttributes attributes);
  ~BoardConnection();
  BoardConnection(BoardConnection&& other) noexcept;
  BoardConnection& operator=(BoardConnection&& other) noexcept;
  BoardConnection(const BoardConnection&) = delete;
  BoardConnection& operator=(const BoardConnection&) = delete;

  // Opens the string device on the same interface; the result of the open. When it fails, the
  // connection goes on without it and the string reads fail.
  ApiResult openStringDevice(HidPlatform& platform);
  // Asks the report device for the feature-report length and keeps it in reportCaps (0, with the
  // reason in descriptorError, when it cannot be had); the result of the request.
  ApiResult readReportCaps();

  bool isOpen() const { return m_reportDevice != nullptr; }
  // The interface as it was listed: its path, instance and port.
  const HidInterfaceInfo& info() const { return m_info; }
  const std::string& interfacePath() const { return m_info.path; }
  const HidAttributes& attributes() const { return m_attributes; }
  const HidCaps& reportCaps() const { return m_caps; }
  // Null when the connection holds no board.
  HidDevice* reportDevice() const { return m_reportDevice.get(); }
  // Null when the connection holds no board, or when the board's second open failed.
  HidDevice* stringDevice() const { return m_stringDevice.get(); }

 private:
  void close() noexcept;

  HidInterfaceInfo m_info;
  HidAttributes m_attributes;
  HidCaps m_caps;
  std::unique_ptr<HidDevice> m_reportDevice;
  std::unique_ptr<HidDevice> m_stringDevice;
};

}  // namespace hidfw
