/*
 * Supplies the two system-dependent parts of a session trace: a hashing function for report bytes,
 * and a header filled from the build's version, the system description and the caller's arguments.
 */
#include "update/TraceHeader.h"

#include <optional>

#include "hidfw/BuildConfig.h"
#include "os/HistorySystem.h"

namespace hidfw::trace {

Digest sha256Digest() {
  // Each call hashes with a fresh object, so the function can be reused for report after report.
  return [](std::span<const std::uint8_t> bytes) -> std::string {
    cli::Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    const std::optional<cli::Sha256::Digest> digest = sha.finish();
    // An empty string tells the caller that no digest could be made.
    return digest ? hexBytes(*digest) : std::string{};
  };
}

TraceHeader headerFor(const std::string& program, const std::vector<std::string>& arguments,
                      bool withoutData, const AcceptedDevices& accepted) {
  return {.program = program,
          .version = config::Version,
          .system = systemDescription(),
          .arguments = arguments,
          .reports = withoutData ? ReportData::Sha256 : ReportData::Bytes,
          .accepted = accepted};
}

}  // namespace hidfw::trace
