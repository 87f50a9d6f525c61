#include "os/SettingsJson.h"

#include <cstddef>
#include <set>

namespace hidfw {

std::optional<SettingsJson> parseSettingsJson(const std::string& text, std::string& why) {
  using Event = nlohmann::json::parse_event_t;
  // One per object or array open, the outermost first: the names its members had so far.
  struct Level {
    bool object = false;
    std::set<std::string> names;
    std::string last;
  };
  std::vector<Level> open;
  SettingsJson parsed;
  const nlohmann::json::parser_callback_t callback = [&](int depth, Event event,
                                                         nlohmann::json& value) {
    // An object or an array begins at the depth of its parent; its members come one deeper.
    const auto at = static_cast<std::size_t>(depth);
    if (event == Event::object_start || event == Event::array_start) {
      open.resize(at);
      open.push_back(Level{event == Event::object_start, {}, {}});
    } else if (event == Event::key && parsed.twice.empty() && at >= 1 && at <= open.size()) {
      Level& level = open[at - 1];
      level.last = value.get<std::string>();
      if (!level.names.insert(level.last).second) {
        for (std::size_t i = 0; i < at; ++i)
          if (open[i].object) parsed.twice.push_back(open[i].last);
      }
    }
    return true;
  };
  try {
    parsed.document = nlohmann::json::parse(text, callback);
  } catch (const nlohmann::json::exception& e) {
    // Without the library's "[json.exception.parse_error.101] ".
    why = e.what();
    if (const std::size_t end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
    return std::nullopt;
  }
  return parsed;
}

}  // namespace hidfw
