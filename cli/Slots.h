#pragma once

// The names of a station's slots (--slots FILE): each port a board may be plugged in on, named as
// the bench names it ("A1"), so that a board is found again by where it sat. The name stands in
// for the port wherever a board is shown; a board on a port that the file does not name is shown
// by its port, and that is said once per port in a run.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace hidfw::cli {

// The longest name a slot may have, in characters: a name is read from across the bench.
inline constexpr std::size_t SlotNameMaxCharacters = 32;

class SlotNames {
 public:
  // Reads `path`: one JSON object, each member a port (as 'hidfw-cli list' shows it) and its
  // name, as in {"1-3.1": "A1", "1-3.2": "A2"}. Null, with `error` saying why, when the file cannot
  // be read or is not such an object: a port empty or given twice, a name that is not a string,
  // is blank, holds a control character, a line break, a character that reorders the text or one
  // that shows as nothing, is longer than SlotNameMaxCharacters or is another port of the file,
  // or one name given to two ports.
  static std::unique_ptr<SlotNames> read(const std::filesystem::path& path, std::string& error);

  // The name of `port`; empty when the file does not name it (or the port is not known).
  std::string nameOf(const std::string& port) const;
  // The note that says `port` is not in the file, the first time it is asked for that port;
  // empty for a port the file names, an unknown port and every later time. Any thread.
  std::string unnamedNote(const std::string& port);

 private:
  SlotNames(std::filesystem::path path, std::map<std::string, std::string> names)
      : m_path(std::move(path)), m_names(std::move(names)) {}

  std::filesystem::path m_path;
  std::map<std::string, std::string> m_names;  // port -> name
  std::mutex m_mutex;
  std::set<std::string> m_noted;  // the ports said to be unnamed
};

}  // namespace hidfw::cli
