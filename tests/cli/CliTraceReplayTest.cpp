// Sessions recorded on real kernel stacks (tests/traces/, from the USB guest of tests/usb/),
// replayed here without the guest: each ends with the exit code and the words of the recorded run.

#include <algorithm>
#include <regex>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

const std::filesystem::path Traces = HIDFW_TRACES_DIR;

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The words with what the program measured between two calls (rates, times left, seconds taken)
// left out: the trace holds the calls' times, not those of the work between them. With several
// boards at once the lines are sorted, for the boards' threads interleave as they like.
std::vector<std::string> words(const std::string& text, bool sorted) {
  static const std::regex measured(
      R"((-- B/s|[0-9.]+ [kM]?B/s)|([0-9-]+:[0-9-]+ left)|(in [0-9.]+ s)|( [0-9]+\.[0-9] ))");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(std::regex_replace(line, measured, "#"));
  if (sorted) std::sort(lines.begin(), lines.end());
  return lines;
}

class CliTraceReplayTest : public CliTest {};

TEST_F(CliTraceReplayTest, SessionsFromTheUsbGuestEndAsTheyDidThere) {
  const nlohmann::json sessions = nlohmann::json::parse(readText(Traces / "sessions.json"));
  ASSERT_FALSE(sessions.empty());
  for (const nlohmann::json& session : sessions) {
    const std::string name = session["name"];
    SCOPED_TRACE(name);
    // The program's folder in the guest held the images; here the fixture's folder does.
    const std::string guestFolder = session["folder"];
    const std::string folder = images.folder().string();
    for (const char* image : {PrimaryImageName, AlternateImageName})
      std::filesystem::copy_file(Traces / "images" / image, images.folder() / image,
                                 std::filesystem::copy_options::overwrite_existing);
    imageFolders = {images.folder()};

    const std::filesystem::path trace = Traces / session["trace"].get<std::string>();
    std::ifstream in(trace);
    std::string header;
    std::getline(in, header);
    std::vector<std::string> args = {"--replay", trace.string()};
    const auto recorded = nlohmann::json::parse(header)["arguments"].get<std::vector<std::string>>();
    for (std::size_t i = 0; i < recorded.size(); ++i) {
      if (recorded[i] == "--record") {
        ++i;
        continue;
      }
      args.push_back(replaced(recorded[i], guestFolder, folder));
    }
    const CliRun r = run(args);
    EXPECT_EQ(r.code, session["exitCode"]) << r.err;
    const bool several = session.value("boards", 1) > 1;
    const std::string want =
        replaced(readText(Traces / session["words"].get<std::string>()), guestFolder, folder);
    EXPECT_EQ(words(r.err, several), words(want, several));
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
