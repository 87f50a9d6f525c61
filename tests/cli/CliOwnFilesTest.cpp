// What a run writes never lands on what it reads or says: a history (--log) or a session trace
// (--record) that is one of the run's images or its manifest, or a history that is the program's
// own standard output or error, is refused before any board is touched, the file left as it was.

#include <filesystem>
#include <fstream>

#include "CliTestSupport.h"
#include "sim/SampleImages.h"

namespace hidfw::cli::testing {
namespace {

using sim::CallKind;

// The bytes of a regular file; nothing for standard output and error, which are not read.
std::string readText(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CliOwnFilesTest : public CliTest {
 protected:
  CliOwnFilesTest() {
    addBoard();
    const std::vector<std::uint8_t> bytes = sim::sampleImageBytes(3, 9);
    std::ofstream(given, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(manifest, std::ios::binary)
        << R"({"images": {"0001": {"path": "given.bin", "sha256": ")" +
               sha256Hex(bytes.data(), bytes.size()) + R"("}}})";
  }

  const std::filesystem::path given = images.folder() / "given.bin";
  const std::filesystem::path manifest = images.folder() / "station.json";
  const std::filesystem::path primary = images.folder() / PrimaryImageName;
};

TEST_F(CliOwnFilesTest, AHistoryThatIsAnImageTheManifestOrTheOutputIsRefused) {
  const struct {
    const char* name;
    std::vector<std::string> images;  // how the run is given its images
    std::filesystem::path log;
    const char* why;
  } cases[] = {
      {"--image", {"--image", given.string()}, given, "reads an image or the manifest from"},
      {"the manifest", {"--images", manifest.string()}, manifest, "reads an image or the manifest"},
      {"an image of the manifest", {"--images", manifest.string()}, given, "reads an image"},
      {"a default image", {}, primary, "reads an image or the manifest from"},
      // The test's own streams stand for the program's (a pipe or a file under CTest, maybe one
      // for both); a terminal may be written by both and is taken.
      {"standard output", {}, "/dev/stdout", "the program's own standard"},
      {"standard error", {}, "/dev/stderr", "the program's own standard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::filesystem::is_character_file(c.log)) continue;
    const std::string before = readText(c.log);
    std::vector<std::string> args = {"upgrade", "--json", "--log", c.log.string()};
    args.insert(args.end(), c.images.begin(), c.images.end());

    const CliRun r = run(args);

    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.why)) << r.err;
    EXPECT_TRUE(contains(r.err, "give --log a file of its own")) << r.err;
    EXPECT_EQ(platform.callCount(CallKind::Send), 0u);
    EXPECT_EQ(readText(c.log), before);
  }
}

// A trace is written over only where a trace was: an image given to --record by mistake is kept.
TEST_F(CliOwnFilesTest, ATraceIsNeverWrittenOverAFileThatIsNoTrace) {
  const std::string before = readText(given);
  const CliRun r = run({"--record", given.string(), "upgrade", "--image", given.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.err, "holds something else than a session trace")) << r.err;
  EXPECT_EQ(readText(given), before);
  EXPECT_EQ(platform.callCount(CallKind::List), 0u);

  const std::filesystem::path trace = images.folder() / "session.jsonl";
  ASSERT_EQ(run({"--record", trace.string(), "upgrade", "-q"}).code, 0);
  EXPECT_EQ(run({"--record", trace.string(), "upgrade", "-q"}).code, 0)
      << "a trace is recorded over again";
}

}  // namespace
}  // namespace hidfw::cli::testing
