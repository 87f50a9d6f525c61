// Pinned images (--expect-sha256), the image manifest (--images) and check: a wrong image is
// refused with nothing sent to any board, the digest said before the first record is that of the
// bytes the board receives (by OpenSSL, not the program's own hash), and check sends nothing at
// all while ending as the update would have up to its first report.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "CliTestSupport.h"
#include "device/DeviceStrings.h"
#include "hidfw/BuildConfig.h"

namespace hidfw::cli::testing {
namespace {

using nlohmann::json;
using sim::CallKind;

constexpr int Ok = 0, Usage = 2, NoBoard = 3, SeveralBoards = 4, BadImage = 6, TransferFailed = 7;
const std::string WrongDigest(64, 'e');

class CliPinTest : public CliTest {
 protected:
  std::filesystem::path station() const { return images.folder() / "station"; }

  // An image of `records` records of its own bytes in the station's folder; its SHA-256.
  std::string putImage(const std::string& name, std::size_t records, std::uint8_t seed) const {
    std::filesystem::create_directories(station());
    const std::vector<std::uint8_t> bytes = sim::sampleImageBytes(records, seed);
    std::ofstream(station() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return sha256Hex(bytes.data(), bytes.size());
  }

  std::string putManifest(const std::string& text) const {
    std::filesystem::create_directories(station());
    const std::filesystem::path path = station() / "station.json";
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::string primarySha() const {
    const std::vector<std::uint8_t> bytes = imageBytes();
    return sha256Hex(bytes.data(), bytes.size());
  }

  bool nothingSent() const { return platform.callCount(CallKind::Send) == 0; }

  static std::vector<json> named(const std::vector<json>& events, const std::string& name) {
    std::vector<json> found;
    for (const json& e : events)
      if (e.at("event") == name) found.push_back(e);
    return found;
  }
};

// The image pinned by --expect-sha256 is refused, both digests named, before anything is sent to
// any board (not the loader command either), one board or many, the image given or the default.
TEST_F(CliPinTest, AWrongPinnedImageIsRefusedWithNothingSent) {
  const std::string image = (images.folder() / PrimaryImageName).string();
  struct Case {
    int boards;
    std::vector<std::string> args;
  };
  // Every case is refused before any board is listed or opened: the images a board could get
  // are known before then, the one given or each product's default.
  const std::vector<Case> cases = {
      {1, {"upgrade", "--image", image, "--expect-sha256", WrongDigest}},
      {1, {"load", "--image", image, "--expect-sha256", WrongDigest}},
      {2, {"upgrade", "--all", "--image", image, "--expect-sha256", WrongDigest, "--json"}},
      {1, {"load", "--watch", "--image", image, "--expect-sha256", WrongDigest}},
      {1, {"upgrade", "--expect-sha256", WrongDigest}},
      {2, {"upgrade", "--all", "--expect-sha256", WrongDigest}},
      {1, {"check", "--expect-sha256", WrongDigest}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.at(1) + " " + c.args.at(2));
    unplugAll();
    for (int i = 0; i < c.boards; ++i) addBoard(i ? u"SIM-0002" : u"SIM-0001");
    const std::size_t sendsBefore = platform.callCount(CallKind::Send);
    const std::size_t listsAndOpensBefore =
        platform.callCount(CallKind::List) + platform.callCount(CallKind::Open);

    const CliRun r = run(c.args);

    EXPECT_EQ(r.code, BadImage) << r.err;
    EXPECT_TRUE(contains(r.err, primarySha())) << r.err;
    EXPECT_TRUE(contains(r.err, WrongDigest)) << r.err;
    EXPECT_EQ(platform.callCount(CallKind::Send), sendsBefore);
    EXPECT_EQ(platform.callCount(CallKind::List) + platform.callCount(CallKind::Open),
              listsAndOpensBefore);
    EXPECT_FALSE(contains(r.err, "Board:")) << r.err;
    for (std::size_t i = 0; i < platform.boardCount(); ++i)
      EXPECT_TRUE(platform.board(i).reports().empty());
  }
}

// A pin with each product's default image: a board whose product's image has another digest is
// sent nothing and named with both digests, while a board whose image has the pinned one is done.
TEST_F(CliPinTest, APinRefusesOnlyTheBoardsWhoseDefaultImageDiffers) {
  sim::SimulatedBoard& primary = addBoard(u"SIM-0001");
  sim::BoardConfig other;
  other.identity.serialNumber = u"SIM-0002";
  other.identity.productId = config::AlternateImageProductId;
  sim::SimulatedBoard& alternate = platform.addBoard(std::move(other));
  const std::vector<std::uint8_t> alternateBytes = imageBytes(AlternateImageName);
  ASSERT_NE(alternateBytes, imageBytes());

  const CliRun r = run({"upgrade", "--all", "--expect-sha256", primarySha()});

  EXPECT_EQ(r.code, BadImage) << r.err;
  EXPECT_EQ(primary.receivedImage(), imageBytes());
  EXPECT_TRUE(alternate.reports().empty());
  EXPECT_TRUE(contains(r.err, "SHA-256 " + sha256Hex(alternateBytes.data(), alternateBytes.size()) +
                                  ", not the " + primarySha()))
      << r.err;
}

// The right pin: the digest and the records are said before the first record, in the words and
// the events, and the history gives the same digest, that of the bytes the board received.
TEST_F(CliPinTest, ThePinnedDigestIsSaidBeforeTheFirstRecordAndStandsInTheHistory) {
  sim::SimulatedBoard& board = addBoard();
  const std::string image = (images.folder() / PrimaryImageName).string();
  const std::string history = (images.folder() / "history.jsonl").string();
  const std::string sha = primarySha();
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const CliRun r = run({"upgrade", "--image", image, "--expect-sha256", upper, "--json", "--log",
                        history});

  ASSERT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(board.receivedImage(), imageBytes());
  EXPECT_TRUE(contains(r.err, "Image: " + image + " (" + std::to_string(ImageRecords) +
                                  " records, SHA-256 " + sha + ")"))
      << r.err;
  EXPECT_LT(r.err.find("SHA-256 " + sha), r.err.find(" 10% ")) << r.err;
  const std::vector<json> events = jsonLines(r.out);
  std::size_t sending = events.size(), firstProgress = events.size();
  for (std::size_t i = events.size(); i-- > 0;) {
    if (events[i].at("event") == "sending") sending = i;
    if (events[i].at("event") == "progress") firstProgress = i;
  }
  ASSERT_LT(sending, firstProgress) << r.out;
  EXPECT_EQ(events[sending].at("imageSha256"), sha);
  EXPECT_EQ(events[sending].at("totalRecords"), ImageRecords);
  std::ifstream in(history);
  const std::vector<json> lines = jsonLines({std::istreambuf_iterator<char>(in), {}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("imageSha256"), sha256Hex(board.receivedImage().data(), board.receivedImage().size()));
  EXPECT_EQ(lines[0].at("totalRecords"), ImageRecords);
}

// A board back from its restart as the other product gets that product's image: its records and
// digest are said before its first record, in the words and the events, not those of the image
// said before the loader command.
TEST_F(CliPinTest, ABoardBackAsAnotherProductHasItsOwnImageSaidBeforeItsFirstRecord) {
  sim::BoardConfig config;
  config.identity.serialNumber = u"SIM-0001";
  config.loaderProductId = config::AlternateImageProductId;
  sim::SimulatedBoard& board = platform.addBoard(std::move(config));
  const std::vector<std::uint8_t> alternate = imageBytes(AlternateImageName);
  const std::string sha = sha256Hex(alternate.data(), alternate.size());
  const std::string path = (images.folder() / AlternateImageName).string();

  const CliRun r = run({"upgrade", "--json"});

  ASSERT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(board.receivedImage(), alternate);
  const std::size_t said = r.err.find("Image: " + path + " (" +
                                      std::to_string(alternate.size() / 40) + " records, SHA-256 " +
                                      sha + ")");
  ASSERT_NE(said, std::string::npos) << r.err;
  EXPECT_LT(said, r.err.find(" 10% ")) << r.err;
  const std::vector<json> sending = named(jsonLines(r.out), "sending");
  ASSERT_EQ(sending.size(), 1u) << r.out;
  EXPECT_EQ(sending[0].at("imageSha256"), sha);
}

// A pinned image rewritten or cut on disk after its check, during the wait for the board back or
// once the board took records: the board gets the bytes that were checked, whole, and the history
// names their digest, the one pinned; the run is done.
TEST_F(CliPinTest, ThePinnedBytesAreSentWhateverTheFileBecomesAfterItsCheck) {
  const std::vector<std::uint8_t> pinned = sim::sampleImageBytes(300, 3);
  const std::filesystem::path image = station() / "given.bin";
  const std::string history = (images.folder() / "pinned.jsonl").string();
  enum class Change { Rewritten, Cut };
  struct Case {
    const char* name;
    bool manifest;        // --images, else --image with --expect-sha256
    std::size_t records;  // the records the board took when the file changes
    Change change;
  };
  const Case cases[] = {
      {"manifest, rewritten during the wait", true, 0, Change::Rewritten},
      {"pin, rewritten during the wait", false, 0, Change::Rewritten},
      {"manifest, rewritten while it is sent", true, 100, Change::Rewritten},
      {"pin, rewritten while it is sent", false, 100, Change::Rewritten},
      {"manifest, cut while it is sent", true, 100, Change::Cut},
      {"pin, cut while it is sent", false, 100, Change::Cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::filesystem::remove(history);
    const std::string sha = putImage("given.bin", 300, 3);
    const std::string manifest =
        putManifest(R"({"images": {"0001": {"path": "given.bin", "sha256": ")" + sha + R"("}}})");
    sim::SimulatedBoard& board = addBoard();
    const std::size_t sendsBefore = platform.callCount(CallKind::Send);
    bool changed = false;
    std::size_t takenWhenChanged = 0;
    interruptRequested = [&] {
      // After the loader command, once the board took c.records records.
      if (changed || platform.callCount(CallKind::Send) == sendsBefore ||
          board.receivedImage().size() < c.records * 40)
        return false;
      changed = true;
      takenWhenChanged = board.receivedImage().size() / 40;
      if (c.change == Change::Cut) {
        std::filesystem::resize_file(image, 150 * 40);
      } else {
        const std::vector<std::uint8_t> other = sim::sampleImageBytes(300, 4);
        std::fstream(image, std::ios::binary | std::ios::in | std::ios::out)
            .write(reinterpret_cast<const char*>(other.data()),
                   static_cast<std::streamsize>(other.size()));
      }
      return false;
    };
    std::vector<std::string> args = {"upgrade", "--log", history};
    if (c.manifest)
      args.insert(args.end(), {"--images", manifest});
    else
      args.insert(args.end(), {"--image", image.string(), "--expect-sha256", sha});

    const CliRun r = run(args);
    interruptRequested = {};

    ASSERT_TRUE(changed);
    EXPECT_EQ(takenWhenChanged, c.records);
    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.receivedImage(), pinned);
    std::ifstream in(history);
    const std::vector<json> lines = jsonLines({std::istreambuf_iterator<char>(in), {}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at("imageSha256"), sha);
    EXPECT_EQ(lines[0].at("imageSha256"),
              sha256Hex(board.receivedImage().data(), board.receivedImage().size()));
    EXPECT_EQ(lines[0].at("imageSize"), pinned.size());
    EXPECT_EQ(lines[0].at("records"), 300);
  }
}

// A station of mixed boards: each gets the image its product has in the manifest; a board whose
// product the manifest does not name is sent nothing and ends with exit code 6.
TEST_F(CliPinTest, TheManifestPicksAndPinsEachBoardsImage) {
  const std::string first = putImage("veltro-1.bin", 12, 5);
  const std::string alternate = putImage("deduzi-1.bin", 7, 6);
  const std::string manifest = putManifest(R"({"images": {
      "0001": {"path": "veltro-1.bin", "sha256": ")" + first + R"(", "note": "release 1"},
      ")" + hex4(config::AlternateImageProductId) + R"(": {"path": "deduzi-1.bin", "sha256": ")" +
                                           alternate + R"("}}})");
  sim::SimulatedBoard& one = addBoard(u"SIM-0001");
  sim::BoardConfig other;
  other.identity.serialNumber = u"SIM-0002";
  other.identity.productId = config::AlternateImageProductId;
  sim::SimulatedBoard& two = platform.addBoard(std::move(other));

  const CliRun r = run({"load", "--all", "--images", manifest, "--json"});

  ASSERT_EQ(r.code, Ok) << r.err;
  EXPECT_EQ(one.receivedImage(), sim::sampleImageBytes(12, 5));
  EXPECT_EQ(two.receivedImage(), sim::sampleImageBytes(7, 6));
  const std::vector<json> sending = named(jsonLines(r.out), "sending");
  ASSERT_EQ(sending.size(), 2u) << r.out;
  for (const json& e : sending) {
    const bool isOne = e.at("port") == one.port();
    EXPECT_EQ(e.at("imageSha256"), isOne ? first : alternate);
    EXPECT_EQ(e.at("note"), isOne ? json("release 1") : json(nullptr));
  }

  // A manifest without the alternate product: that board is refused, the other one updated.
  unplugAll();
  sim::SimulatedBoard& three = addBoard(u"SIM-0003");
  sim::BoardConfig unnamed;
  unnamed.identity.serialNumber = u"SIM-0004";
  unnamed.identity.productId = config::AlternateImageProductId;
  sim::SimulatedBoard& four = platform.addBoard(std::move(unnamed));
  const std::string partial = putManifest(
      R"({"images": {"0001": {"path": "veltro-1.bin", "sha256": ")" + first + R"("}}})");

  const CliRun again = run({"load", "--all", "--images", partial});

  EXPECT_EQ(again.code, BadImage) << again.err;
  EXPECT_EQ(three.receivedImage(), sim::sampleImageBytes(12, 5));
  EXPECT_TRUE(four.reports().empty());
  EXPECT_TRUE(contains(again.err, "names no image for product " +
                                      hex4(config::AlternateImageProductId)))
      << again.err;
}

// Every manifest that cannot be used is refused before any board is touched, saying why.
TEST_F(CliPinTest, AManifestThatCannotBeUsedIsRefusedBeforeAnyBoardIsTouched) {
  const std::string sha = putImage("good.bin", 4, 7);
  putImage("odd.bin", 1, 8);
  std::ofstream(station() / "odd.bin", std::ios::app) << "x";  // not whole records
  std::filesystem::create_directories(station() / "folder.json");
  ASSERT_EQ(::mkfifo((station() / "fifo.json").c_str(), 0600), 0);  // never opened for writing
  const auto entry = [&](const std::string& fields) {
    return R"({"images": {"0001": {)" + fields + "}}}";
  };
  const std::string good = R"("path": "good.bin", "sha256": ")" + sha + "\"";
  const std::string gone = R"("path": "gone.bin", "sha256": ")" + sha + "\"";
  // The image, with its digest, outside the station's folder, and links to it from inside.
  const std::filesystem::path outside = images.folder() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::copy_file(station() / "good.bin", outside / "good.bin");
  std::filesystem::create_symlink(outside / "good.bin", station() / "out.bin");
  std::filesystem::create_symlink(outside, station() / "out");
  const std::string real = (std::filesystem::canonical(outside) / "good.bin").string();
  struct Case {
    const char* name;
    std::string manifest;  // empty: the file named by `path` as it is
    std::string path;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"missing file", "", (station() / "none.json").string(), "cannot be read"},
      {"a folder", "", (station() / "folder.json").string(), "is a folder"},
      {"a FIFO", "", (station() / "fifo.json").string(), "is not a regular file"},
      {"a device that never ends", "", "/dev/zero", "is not a regular file"},
      {"not JSON", "{\"images\": ", "", "is not JSON"},
      {"no images", "{}", "", "has no \"images\" object"},
      {"images not an object", "{\"images\": []}", "", "has no \"images\" object"},
      {"unknown top field", R"({"images": {}, "imgs": {}})", "", "unknown field \"imgs\""},
      {"no entry", R"({"images": {}})", "", "names no image"},
      {"product not hex", R"({"images": {"VELT": {}}})", "", "not a product ID of four hex digits"},
      {"product too long", R"({"images": {"00001": {}}})", "", "not a product ID"},
      {"product not taken", R"({"images": {"7777": {}}})", "", "a product this build does not take"},
      {"entry not an object", R"({"images": {"0001": "good.bin"}})", "", "it is not an object"},
      {"no path", entry(R"("sha256": ")" + sha + "\""), "", "\"path\" is missing"},
      {"no digest", entry(R"("path": "good.bin")"), "", "\"sha256\" is missing"},
      {"path not text", entry(R"("path": 4, "sha256": ")" + sha + "\""), "", "\"path\" is not a string"},
      {"short digest", entry(R"("path": "good.bin", "sha256": "abc")"), "", "not 64 hex digits"},
      {"unknown entry field", entry(good + R"(, "sha": "x")"), "", "unknown field \"sha\""},
      {"absolute path", entry(R"("path": ")" + (station() / "good.bin").generic_string() +
                              R"(", "sha256": ")" + sha + "\""),
       "", "is absolute"},
      {"path leaving the folder", entry(R"("path": "../station/good.bin", "sha256": ")" + sha + "\""),
       "", "leaves the manifest's folder"},
      {"image missing", entry(R"("path": "gone.bin", "sha256": ")" + sha + "\""), "", "does not exist"},
      {"image not whole records", entry(R"("path": "odd.bin", "sha256": ")" + sha + "\""), "",
       "odd.bin"},
      {"digest differs", entry(R"("path": "good.bin", "sha256": ")" + WrongDigest + "\""), "",
       "not the " + WrongDigest + " that the manifest gives for product 0001"},
      // The library would keep the last of two members with one name, here the good one.
      {"digest given twice", entry(R"("sha256": ")" + WrongDigest + "\", " + good), "",
       ": the entry \"0001\" gives \"sha256\" twice."},
      {"product given twice", R"({"images": {"0001": {)" + gone + R"(}, "0001": {)" + good + "}}}",
       "", ": the entry \"0001\" is given twice."},
      {"images given twice", R"({"images": {}, "images": {"0001": {)" + good + "}}}", "",
       "station.json gives \"images\" twice."},
      {"a number past a double", R"({"images": {"0001": {)" + good + R"(, "note": 1e400}}})", "",
       "is not JSON: number overflow"},
      {"image linked out of the folder", entry(R"("path": "out.bin", "sha256": ")" + sha + "\""),
       "", "leaves the manifest's folder through a symbolic link, to " + real},
      {"folder linked out of the folder",
       entry(R"("path": "out/good.bin", "sha256": ")" + sha + "\""), "",
       "leaves the manifest's folder through a symbolic link, to " + real},
  };
  addBoard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.manifest.empty() ? c.path : putManifest(c.manifest);

    for (const char* command : {"upgrade", "check"}) {
      const CliRun r = run({command, "--images", path, "--json"});

      EXPECT_EQ(r.code, BadImage) << r.err;
      EXPECT_TRUE(contains(r.err, c.says)) << r.err;
      const std::vector<json> events = jsonLines(r.out);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().at("exitCode"), BadImage);
      EXPECT_TRUE(named(events, "found").empty()) << r.out;
    }
  }
  EXPECT_TRUE(nothingSent());
  EXPECT_EQ(platform.callCount(CallKind::List) + platform.callCount(CallKind::Open), 0u);
}

// A symbolic link that stays inside the manifest's folder is taken, an image's or a folder's, and
// so is a manifest reached through a link to its folder: the board gets the image linked to.
TEST_F(CliPinTest, ALinkThatStaysInsideTheManifestsFolderIsTaken) {
  const std::string sha = putImage("veltro-1.bin", 5, 9);
  std::filesystem::create_directories(station() / "releases");
  std::filesystem::rename(station() / "veltro-1.bin", station() / "releases" / "veltro-1.bin");
  std::filesystem::create_symlink("releases/veltro-1.bin", station() / "current.bin");
  std::filesystem::create_symlink("releases", station() / "latest");
  const std::filesystem::path via = images.folder() / "via";
  std::filesystem::create_symlink(station(), via);
  struct Case {
    const char* name;
    std::string image;
    bool throughLink;  // the manifest named through `via`
  };
  const Case cases[] = {
      {"an image linked inside", "current.bin", false},
      {"a folder linked inside", "latest/veltro-1.bin", false},
      {"the manifest's folder a link", "current.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    sim::SimulatedBoard& board = addBoard();
    const std::filesystem::path manifest = putManifest(
        R"({"images": {"0001": {"path": ")" + c.image + R"(", "sha256": ")" + sha + R"("}}})");
    const std::filesystem::path given = c.throughLink ? via / manifest.filename() : manifest;

    const CliRun r = run({"upgrade", "--images", given.string()});

    EXPECT_EQ(r.code, Ok) << r.err;
    EXPECT_EQ(board.receivedImage(), sim::sampleImageBytes(5, 9));
  }
}

// What the command line refuses: a digest that is not 64 hex digits, a manifest with --image or
// --expect-sha256.
TEST_F(CliPinTest, PinsTheCommandLineCannotTakeAreUsageErrors) {
  addBoard();
  const std::string manifest = putManifest("{}");
  const std::vector<std::vector<std::string>> cases = {
      {"upgrade", "--expect-sha256", "abc"},
      {"load", "--expect-sha256", std::string(64, 'g')},
      {"upgrade", "--images", manifest, "--image", "x.bin"},
      {"check", "--images", manifest, "--expect-sha256", WrongDigest},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args.at(1) + " " + args.at(2));
    EXPECT_EQ(run(args).code, Usage);
  }
  EXPECT_TRUE(nothingSent());
}

// check sends nothing, and ends with the exit code the update would have given up to its first
// report.
TEST_F(CliPinTest, CheckSendsNothingAndEndsAsTheUpdateWouldHaveUpToItsFirstReport) {
  const std::string image = (images.folder() / PrimaryImageName).string();
  struct Case {
    const char* name;
    int boards;
    std::vector<std::string> options;
    int code;
  };
  const std::vector<Case> cases = {
      {"no board", 0, {}, NoBoard},
      {"two boards and no --board", 2, {}, SeveralBoards},
      {"a wrong pin", 1, {"--image", image, "--expect-sha256", WrongDigest}, BadImage},
      {"no such image", 1, {"--image", image + ".gone"}, BadImage},
      {"the right pin", 1, {"--expect-sha256", primarySha()}, Ok},
      {"every board", 2, {"--all"}, Ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* flow : {"upgrade", "load"}) {
      SCOPED_TRACE(flow);
      unplugAll();
      const std::size_t first = platform.boardCount();
      for (int i = 0; i < c.boards; ++i) addBoard(i ? u"SIM-0002" : u"SIM-0001");
      const std::size_t sendsBefore = platform.callCount(CallKind::Send);
      std::vector<std::string> check = {"check"};
      if (std::string(flow) == "load") check.push_back("--load");
      check.insert(check.end(), c.options.begin(), c.options.end());

      const CliRun checked = run(check);

      EXPECT_EQ(checked.code, c.code) << checked.err;
      EXPECT_EQ(platform.callCount(CallKind::Send), sendsBefore) << checked.err;
      for (std::size_t i = first; i < platform.boardCount(); ++i)
        EXPECT_TRUE(platform.board(i).reports().empty());
      if (c.code == Ok) {
        EXPECT_TRUE(contains(checked.err, std::string(flow) == "load"
                                              ? "Ready: a load would send " + image
                                              : "Ready: an upgrade would send the loader "
                                                "command, then " + image))
            << checked.err;
        EXPECT_TRUE(contains(checked.err, "SHA-256 " + primarySha())) << checked.err;
      }
      std::vector<std::string> update = {flow};
      update.insert(update.end(), c.options.begin(), c.options.end());
      EXPECT_EQ(run(update).code, c.code);
    }
  }
}

// check --json: an event for each board found and one for each ready, with the image's digest
// and records; a board whose reports cannot carry the loader command fails as the upgrade would.
TEST_F(CliPinTest, CheckWithJsonSaysWhatWouldBeSentToWhom) {
  sim::SimulatedBoard& board = addBoard();

  const CliRun r = run({"check", "--json"});

  ASSERT_EQ(r.code, Ok) << r.err;
  const std::vector<json> events = jsonLines(r.out);
  const std::vector<json> ready = named(events, "ready");
  ASSERT_EQ(ready.size(), 1u) << r.out;
  EXPECT_EQ(ready[0].at("port"), board.port());
  EXPECT_EQ(ready[0].at("imageSha256"), primarySha());
  EXPECT_EQ(ready[0].at("totalRecords"), ImageRecords);
  EXPECT_EQ(ready[0].at("records"), 0);
  EXPECT_EQ(ready[0].at("result"), "ready");
  EXPECT_EQ(events.back().at("event"), "summary");
  EXPECT_TRUE(named(events, "sending").empty()) << r.out;
  EXPECT_TRUE(board.reports().empty());

  unplugAll();
  sim::BoardConfig tiny;
  tiny.identity.serialNumber = u"SIM-0009";
  tiny.identity.reportDescriptor = sim::vendorFeatureDescriptor(2);
  platform.addBoard(std::move(tiny));
  EXPECT_EQ(run({"check"}).code, TransferFailed);
  EXPECT_EQ(run({"upgrade"}).code, TransferFailed);
  EXPECT_TRUE(nothingSent());
}

}  // namespace
}  // namespace hidfw::cli::testing
