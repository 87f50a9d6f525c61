// The image object: what is refused before anything is sent, a file that changes after it was
// checked, and where an image is looked for.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "TestSupport.h"
#include "os/ProgramFolder.h"
#include "sim/Simulation.h"
#include "update/Messages.h"

namespace hidfw {
namespace {

namespace fs = std::filesystem;

// Runs in a working folder that is deleted while we are in it; goes back afterwards.
class DeletedWorkingFolder {
 public:
  // The current folder is read in the initialiser list, before the body moves away, because it
  // cannot be looked up again once the process stands in a removed folder.
  DeletedWorkingFolder() : m_back(fs::current_path()) {
    const fs::path gone = m_folder.path() / "gone";
    fs::create_directory(gone);
    // The order matters: the process has to be inside the folder before it is removed. If either
    // call fails, m_ok stays false and the test must not go on.
    m_ok = ::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0;
  }
  // The body runs before m_folder is destroyed, so the process has already left the temporary
  // folder by then. A failed return is recorded as a test failure, since later tests would
  // otherwise run from a folder that no longer exists.
  ~DeletedWorkingFolder() {
    if (::chdir(m_back.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << m_back;
  }
  bool ok() const { return m_ok; }

 private:
  test::TempFolder m_folder;
  fs::path m_back;
  bool m_ok = false;
};

// One row of the table below: how to set up the path, and the refusal it must lead to. The two
// flags default to false, so only rows that need special conditions name them.
struct BadPath {
  const char* name;
  std::function<fs::path(const fs::path& folder)> make;  // makes the file, gives the path to use
  ImageProblem problem;
  // A fragment that must appear in the result's message, not the whole text.
  const char* says;
  bool needsNonRoot = false;
  bool inDeletedWorkingFolder = false;
};

// The name is fixed, so a second call for the same folder overwrites the first file. The stream is
// a temporary that closes at the end of its statement, so the file has its full size before the
// path is returned.
fs::path writeBytes(const fs::path& folder, std::size_t size) {
  const fs::path p = folder / "image.bin";
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  return p;
}

// Records are 40 bytes, so 81 is two records and one byte over. 0 divides evenly but is refused as
// well.
const BadPath badPaths[] = {
    {"empty", [](const fs::path&) { return fs::path(); }, ImageProblem::EmptyPath,
     "path given is empty"},
    {"missing", [](const fs::path& f) { return f / "nothing.bin"; }, ImageProblem::Missing,
     "does not exist"},
    {"folder",
     [](const fs::path& f) {
       fs::create_directory(f / "folder.bin");
       return f / "folder.bin";
     },
     ImageProblem::NotRegularFile, "is not a regular file"},
    {"FIFO",
     [](const fs::path& f) {
       // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so an
       // implementation that simply opened the path would hang the test.
       EXPECT_EQ(::mkfifo((f / "fifo.bin").c_str(), 0600), 0);
       return f / "fifo.bin";
     },
     ImageProblem::NotRegularFile, "is not a regular file"},
    {"wrong size", [](const fs::path& f) { return writeBytes(f, 81); }, ImageProblem::WrongSize,
     "is 81 bytes long"},
    {"0 bytes", [](const fs::path& f) { return writeBytes(f, 0); }, ImageProblem::WrongSize,
     "is 0 bytes long"},
    {"over 16 MiB",
     [](const fs::path& f) {
       // The final size, 16777216 + 40 = 16777256, is not a whole number of 40-byte records
       // either, so this row also fixes that TooLarge is reported ahead of WrongSize.
       const fs::path p = writeBytes(f, 40);
       fs::resize_file(p, MaxImageSize + 40);  // sparse: nothing of it is written
       return p;
     },
     ImageProblem::TooLarge, "may be at most 16777216 bytes"},
    {"unreadable",
     [](const fs::path& f) {
       // 80 bytes is two whole records, so only the missing permission can cause the refusal.
       const fs::path p = writeBytes(f, 80);
       fs::permissions(p, fs::perms::none);
       return p;
     },
     ImageProblem::Unreadable, "cannot be read: Permission denied", true},
    {"relative, from a deleted working folder", [](const fs::path&) { return fs::path("VELTRO.bin"); },
     ImageProblem::Missing, "VELTRO.bin does not exist", false, true},
};

// The inherited board fixture serves the tests that need a single setup. Tests that loop over
// cases build a new one in each pass instead, so no file, open board or sent report carries over.
class Image : public ::testing::Test, protected test::BoardFixture {};

TEST_F(Image, BadPathsAreRefusedBeforeAnythingIsSentAndNeverThrowOrBlock) {
  for (const BadPath& c : badPaths) {
    for (const bool upgrade : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (upgrade ? ", upgrade" : ", load"));
      if (c.needsNonRoot && ::geteuid() == 0) continue;  // root reads every file
      test::BoardFixture f;
      auto& board = f.addOpenBoard();
      const fs::path given = c.make(f.images.path());
      // Declared after f, so it is destroyed first: the process is back in its old folder before
      // the fixture is torn down. It stays empty for the rows that do not need it.
      std::optional<DeletedWorkingFolder> away;
      if (c.inDeletedWorkingFolder) {
        ASSERT_TRUE(away.emplace().ok());
      }

      // The search folder is supplied along with the given path. In the "empty" row the path is
      // present but blank, and it must be refused as EmptyPath rather than start a search of that
      // folder.
      const ImageChoice choice(std::vector<fs::path>{f.images.path()}, given);
      JobRequest request = f.request();
      request.images = choice;
      const UpdateResult r =
          test::runUpdate(upgrade ? UpdateFlow::Upgrade : UpdateFlow::Load, request);
      EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
      EXPECT_EQ(r.imageFacts.problem, c.problem);
      EXPECT_EQ(r.board, BoardCondition::Untouched);
      EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
      EXPECT_NE(r.message.find("Nothing was sent to the board."), std::string::npos) << r.message;
      // Asks the simulated board itself, so the claim in the message is checked against what
      // really arrived.
      EXPECT_TRUE(board.reports().empty());
      EXPECT_TRUE(f.state.isOpen()) << "the board stays open for another try";
      if (c.problem == ImageProblem::Missing) {
        EXPECT_FALSE(fs::exists(given)) << "nothing is created";
      }
    }
  }
}

// Root reads every file, so as root the check runs in a child that has given up root.
TEST_F(Image, UnreadableImageKeepsTheSystemsReason) {
  const fs::path p = writeBytes(images.path(), 80);
  fs::permissions(p, fs::perms::none);
  // Others may pass through the folder but not list it. The unprivileged child can then reach the
  // file, and the EACCES comes from the file's own permissions.
  fs::permissions(images.path(), fs::perms::owner_all | fs::perms::others_exec);
  // Gives a bool instead of using test macros, because a failure recorded in the forked child
  // would not reach the parent's test run.
  const auto check = [&] {
    const ImageFile file = ImageFile::open(p);
    return file.facts().problem == ImageProblem::Unreadable && file.facts().systemError == EACCES;
  };
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, since a process that has given up root may no longer change it.
    // The child leaves through _exit, which runs no destructors, so it cannot delete temporary
    // folders the parent still uses.
    const uid_t nobody = 65534;
    ::_exit(::setgid(nobody) == 0 && ::setuid(nobody) == 0 && check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only after a normal exit, so a child killed by a signal counts
  // as a failure too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// 120 bytes make 120 / 40 = 3 records. The file is removed before the bytes are compared, so they
// can only come from memory.
TEST_F(Image, FitImageIsReadWholeWhenItIsOpened) {
  const auto bytes = test::bytesOfSize(120);
  const fs::path p = images.write("image.bin", bytes);
  const ImageFile file = ImageFile::open(p);
  ASSERT_TRUE(file.ok()) << imageProblemText(file.facts());
  EXPECT_EQ(file.records(), 3u);
  fs::remove(p);
  EXPECT_EQ(file.bytes(), bytes);
}

// The bytes read and checked are those the board gets: whatever the file becomes between the
// check and a record (rewritten in place, cut, grown, replaced, removed), the board takes the
// checked image whole, and the listener is given that image.
TEST_F(Image, TheBoardGetsTheBytesThatWereCheckedWhateverTheFileBecomes) {
  constexpr std::size_t total = 300;
  // Same length as the image, 300 * 40 = 12000 bytes, so a rewrite in place cannot be noticed by
  // the file's size.
  const std::vector<std::uint8_t> other = test::bytesOfSize(total * 40, 9);
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The cut inside a record leaves 25 * 40 + 20 = 1020 bytes, half way through the 26th record.
  // The grown file has 12040 bytes and the replacement 800, both whole numbers of records, so
  // their sizes alone would not give them away.
  const Change changes[] = {
      {"rewritten in place",
       [&](const fs::path& p) {
         // Opening for both reading and writing keeps the existing file and its length, where a
         // plain output stream would first cut it to nothing.
         std::fstream(p, std::ios::binary | std::ios::in | std::ios::out)
             .write(reinterpret_cast<const char*>(other.data()), std::streamsize(other.size()));
       }},
      {"cut to nothing", [](const fs::path& p) { fs::resize_file(p, 0); }},
      {"cut inside a record", [](const fs::path& p) { fs::resize_file(p, 25 * 40 + 20); }},
      {"grown by a record", [](const fs::path& p) { fs::resize_file(p, (total + 1) * 40); }},
      {"replaced by another file",
       [](const fs::path& p) {
         const auto replacement = test::bytesOfSize(20 * 40, 7);
         std::ofstream(p.parent_path() / "new.bin", std::ios::binary)
             .write(reinterpret_cast<const char*>(replacement.data()),
                    std::streamsize(replacement.size()));
         // The rename puts a different file under the old name in one step. Both names are in one
         // folder, so it stays within one file system.
         fs::rename(p.parent_path() / "new.bin", p);
       }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
  };
  // When the file changes: after the check, during the upgrade's wait for the board back, or once
  // the board took two records; with the board back as another product, whose image is read and
  // checked only then.
  enum class When { LoaderWait, LoadMidTransfer, UpgradeMidTransfer, OtherProductMidTransfer };
  for (const When when : {When::LoaderWait, When::LoadMidTransfer, When::UpgradeMidTransfer,
                          When::OtherProductMidTransfer}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) + ", case " + std::to_string(int(when)));
      test::BoardFixture f;
      sim::BoardConfig config;
      if (when == When::OtherProductMidTransfer)
        config.loaderProductId = config::AlternateImageProductId;
      auto& board = f.addOpenBoard(std::move(config));
      const auto bytes = test::bytesOfSize(total * 40);
      const char* name =
          when == When::OtherProductMidTransfer ? AlternateImageName : PrimaryImageName;
      const fs::path path = f.images.write(name, bytes);
      // The upgrade starts with the board's first product, so that product's image must pass its
      // check too. It holds the other bytes, so sending it by mistake would show in
      // receivedImage().
      if (when == When::OtherProductMidTransfer) f.images.write(PrimaryImageName, other);
      std::unique_ptr<UpdateJob> job = makeJob(
          when == When::LoadMidTransfer ? UpdateFlow::Load : UpdateFlow::Upgrade, f.request());
      f.stepUntil(*job, [&] {
        return when == When::LoaderWait ? job->progress().stage == JobStage::Waiting
                                        : job->progress().sent == 2;
      });
      // The change must land while the job is still running, or the case would prove nothing.
      ASSERT_FALSE(job->ended());
      change.make(path);
      // A condition that is never true lets the job run to its end, after which its result can be
      // read.
      f.stepUntil(*job, [] { return false; });

      const UpdateResult& r = job->result();
      EXPECT_EQ(r.status, UpdateStatus::Done) << r.message;
      EXPECT_EQ(r.board, BoardCondition::Complete);
      EXPECT_EQ(r.sent, total);
      EXPECT_EQ(r.imageFacts.size, bytes.size());
      EXPECT_EQ(board.receivedImage(), bytes);
      EXPECT_EQ(f.listener.imageRead, bytes) << "the image passed on is the one sent";
    }
  }
}

// Three folders in the order the program searches them.
class Lookup : public ::testing::Test {
 protected:
  test::TempFolder root;
  std::vector<fs::path> folders;
  // The creation order gives the indexes the tests use: 0 is program, 1 is user, 2 is admin. All
  // three start empty.
  Lookup() {
    for (const char* name : {"program", "user", "admin"}) {
      folders.push_back(root.path() / name);
      fs::create_directory(folders.back());
    }
  }
};

TEST_F(Lookup, FirstFolderHoldingTheNameWinsAndAMissingImageNamesEveryFolder) {
  struct Case {
    std::vector<int> holding;  // folders that hold the image
    int wins;                  // -1: none
  };
  const Case cases[] = {{{0}, 0},    {{1}, 1},       {{2}, 2},    {{0, 1}, 0},
                        {{1, 2}, 1}, {{0, 1, 2}, 0}, {{0, 2}, 0}, {{}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.holding));
    // Clears what the previous row left; removing a file that is not there is no error.
    for (const fs::path& f : folders) fs::remove(f / PrimaryImageName);
    for (const int i : c.holding)
      std::ofstream(folders[std::size_t(i)] / PrimaryImageName) << std::string(40, char('0' + i));

    const ImageChoice choice(folders);
    const ImageLocation where = choice.locate(config::AcceptedProductIds[0], AcceptedDevices{});
    // The list names all the folders even when an early one already holds the image.
    EXPECT_EQ(where.searched, folders);
    // With no image anywhere, wins is -1 and max(-1, 0) gives 0: the path then names the place in
    // the first folder where the image would have been.
    EXPECT_EQ(where.path, folders[std::size_t(std::max(c.wins, 0))] / PrimaryImageName);

    const ImageFile file = ImageFile::open(where);
    if (c.wins >= 0) {
      EXPECT_TRUE(file.ok());
      continue;
    }
    EXPECT_EQ(file.facts().problem, ImageProblem::Missing);
    const std::string text = imageProblemText(file.facts());
    EXPECT_NE(text.find(PrimaryImageName), std::string::npos) << text;
    for (const fs::path& f : folders) EXPECT_NE(text.find(f.string()), std::string::npos) << text;
  }
}

// Existence alone decides the search, and the kind of file is judged only on opening. A folder
// under the image's name therefore hides the good image in the next folder, while a link to
// nothing counts as absent.
TEST_F(Lookup, AFolderHoldingTheNameWinsWhateverItHoldsButABrokenLinkDoesNot) {
  fs::create_directory(folders[0] / PrimaryImageName);  // not a file: refused, not skipped
  std::ofstream(folders[1] / PrimaryImageName) << std::string(40, 'u');
  const ImageChoice choice(folders);
  const AcceptedDevices accepted;
  EXPECT_EQ(choice.pathFor(config::AcceptedProductIds[0], accepted), folders[0] / PrimaryImageName);
  EXPECT_EQ(ImageFile::open(choice.locate(config::AcceptedProductIds[0], accepted)).facts().problem,
            ImageProblem::NotRegularFile);

  fs::remove(folders[0] / PrimaryImageName);
  fs::create_symlink(root.path() / "nowhere.bin", folders[0] / PrimaryImageName);
  EXPECT_EQ(choice.pathFor(config::AcceptedProductIds[0], accepted), folders[1] / PrimaryImageName);
}

TEST_F(Lookup, EachProductLooksForItsOwnNameAndAGivenFileIsUsedAsGiven) {
  std::ofstream(folders[0] / PrimaryImageName) << std::string(40, 'p');
  std::ofstream(folders[2] / AlternateImageName) << std::string(40, 'a');
  const AcceptedDevices accepted;
  ImageChoice choice(folders);
  EXPECT_EQ(choice.pathFor(accepted.AlternateImageProductId, accepted),
            folders[2] / AlternateImageName);
  EXPECT_EQ(choice.pathFor(config::AcceptedProductIds[0], accepted), folders[0] / PrimaryImageName);

  // A fixed image overrides both the product's name and the folders, even though folders[0] holds
  // a usable image and mine.bin does not exist. Nothing was searched, so the message ends without
  // a list of folders.
  choice.fixedImage = root.path() / "mine.bin";
  const ImageLocation where = choice.locate(config::AcceptedProductIds[0], accepted);
  EXPECT_EQ(where.path, root.path() / "mine.bin");
  EXPECT_TRUE(where.searched.empty());
  const std::string text = imageProblemText(ImageFile::open(where).facts());
  EXPECT_EQ(text, "The firmware image " + (root.path() / "mine.bin").string() + " does not exist.");
}

TEST_F(Lookup, UpgradeRefusalForAMissingImageNamesEveryFolderSearched) {
  test::BoardFixture f;
  auto& board = f.addOpenBoard();
  JobRequest request = f.request();
  request.images = ImageChoice(folders);
  const UpdateResult r = test::runUpdate(UpdateFlow::Upgrade, request);
  EXPECT_EQ(r.status, UpdateStatus::ImageInvalid);
  EXPECT_EQ(r.imageFacts.searched, folders);
  for (const fs::path& folder : folders)
    EXPECT_NE(r.message.find(folder.string()), std::string::npos) << r.message;
  EXPECT_TRUE(board.reports().empty());
}

// The user's folder comes from XDG_DATA_HOME if that is an absolute path, otherwise from
// .local/share under an absolute home. If neither is usable, it is left out instead of being
// resolved against the working folder.
TEST(ImageFolders, ProgramThenTheUsersThenTheAdministratorsFolder) {
  struct Case {
    const char* name;
    const char* xdgDataHome;
    const char* home;
    std::vector<fs::path> expected;
  };
  const fs::path program = "/opt/hidfw/bin";
  const fs::path admin = "/usr/local/share/hidfw";
  const Case cases[] = {
      {"XDG_DATA_HOME set", "/data/u", "/home/u", {program, "/data/u/hidfw", admin}},
      {"XDG_DATA_HOME unset", nullptr, "/home/u", {program, "/home/u/.local/share/hidfw", admin}},
      {"XDG_DATA_HOME empty", "", "/home/u", {program, "/home/u/.local/share/hidfw", admin}},
      {"XDG_DATA_HOME relative", "data", "/home/u",
       {program, "/home/u/.local/share/hidfw", admin}},
      {"no home at all", nullptr, nullptr, {program, admin}},
      {"relative home", nullptr, "u", {program, admin}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(imageFolders(program, c.xdgDataHome, c.home), c.expected);
  }
  // The program folder is the administrator's folder here, so the list shrinks to one entry.
  EXPECT_EQ(imageFolders(admin, nullptr, nullptr), std::vector<fs::path>{admin})
      << "a folder is searched once";
  EXPECT_EQ(defaultImageFolders().front(), programFolder());
}

// The list must hold exactly one folder, so an image installed on the machine running the test can
// never be picked up by the simulation.
TEST(ImageFolders, TheSimulationLooksOnlyInItsOwnFolder) {
  sim::Simulation simulation(1);
  ASSERT_TRUE(simulation.imageFiles().ok());
  const ImageChoice choice = simulation.images();
  EXPECT_EQ(choice.folders, std::vector<fs::path>{simulation.imageFiles().folder()});
  EXPECT_FALSE(choice.fixedImage);
}

}  // namespace
}  // namespace hidfw
