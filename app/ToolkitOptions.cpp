#include "app/ToolkitOptions.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace hidfw {
namespace {

// Qt 6's own options, as its application object and its X11 platform take them.
constexpr std::array<std::string_view, 15> WithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle", "session", "style", "stylesheet",
    // X11's
    "display", "geometry", "title", "name", "visual"};
constexpr std::array<std::string_view, 6> Flags = {"reverse", "widgetcount", "testability",
                                                   "qdevel", "nograb", "dograb"};
// Taken only as -name=value.
constexpr std::array<std::string_view, 3> WithValueAfterEquals = {"style", "stylesheet",
                                                                  "qmljsdebugger"};

bool among(std::string_view name, auto const& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::vector<std::string> withoutToolkitOptions(int argc, const char* const* argv) {
  std::vector<std::string> kept;
  if (argc > 0) kept.emplace_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view name = arg;
    if (name.starts_with("--"))
      name.remove_prefix(2);
    else if (name.starts_with('-'))
      name.remove_prefix(1);
    else {
      kept.emplace_back(arg);
      continue;
    }
    if (among(name, Flags)) continue;
    if (const std::size_t equals = name.find('=');
        equals != std::string_view::npos && among(name.substr(0, equals), WithValueAfterEquals))
      continue;
    if (among(name, WithValue) && i + 1 < argc) {
      ++i;  // and its value
      continue;
    }
    kept.emplace_back(arg);
  }
  return kept;
}

}  // namespace hidfw
