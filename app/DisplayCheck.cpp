#include "app/DisplayCheck.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

namespace hidfw {
namespace {

// The value of the last -NAME (or --NAME) on the command line, else `otherwise`.
std::string lastOption(int argc, const char* const* argv, std::string_view name,
                       std::string otherwise) {
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(1);
    if (arg.starts_with('-') && arg.substr(1) == name) otherwise = argv[++i];
  }
  return otherwise;
}

bool waylandReachable(const EnvironmentLookup& environment) {
  if (!environment("WAYLAND_DISPLAY").empty() || !environment("WAYLAND_SOCKET").empty())
    return true;
  // Without WAYLAND_DISPLAY a client connects to the compositor's default socket.
  const std::string runtime = environment("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return !runtime.empty() && std::filesystem::exists(std::filesystem::path(runtime) / "wayland-0",
                                                     ignored);
}

// For one platform of the list (its name before any ':'), the variable it lacks, or empty.
// `x11Display` is X11's display as -display names it or DISPLAY holds it.
std::string lacking(std::string_view platform, const std::string& x11Display,
                    const EnvironmentLookup& environment) {
  platform = platform.substr(0, platform.find(':'));
  if (platform == "xcb") return x11Display.empty() ? "DISPLAY" : "";
  if (platform.starts_with("wayland"))
    return waylandReachable(environment) ? "" : "WAYLAND_DISPLAY";
  return {};
}

std::string describe(const std::vector<std::string>& lacked) {
  if (lacked.size() == 1) return lacked.front() + " is not set";
  std::string text = "neither " + lacked.front();
  for (std::size_t i = 1; i < lacked.size(); ++i)
    text += (i + 1 == lacked.size() ? " nor " : ", ") + lacked[i];
  return text + " is set";
}

}  // namespace

std::optional<std::string> missingDisplay(int argc, const char* const* argv,
                                          const EnvironmentLookup& environment) {
  // What the user asked for: the last -platform on the command line, else QT_QPA_PLATFORM.
  std::string platforms = lastOption(argc, argv, "platform", environment("QT_QPA_PLATFORM"));
  const std::string x11Display = lastOption(argc, argv, "display", environment("DISPLAY"));
  // Left to itself, Qt takes X11 or Wayland, whichever it finds.
  if (platforms.empty()) platforms = "xcb;wayland";

  std::vector<std::string> lacked;
  for (std::size_t start = 0; start <= platforms.size();) {
    const std::size_t end = std::min(platforms.find(';', start), platforms.size());
    const std::string variable =
        lacking(std::string_view(platforms).substr(start, end - start), x11Display, environment);
    if (variable.empty()) return std::nullopt;  // this one may work
    if (std::find(lacked.begin(), lacked.end(), variable) == lacked.end())
      lacked.push_back(variable);
    start = end + 1;
  }
  return describe(lacked);
}

}  // namespace hidfw
