// hidfw-cli list: every accepted board, one line (or JSON object) each, and the ones that cannot
// be opened with what fixes it.

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

// Two boards are attached before each test. odd() and denied() find them by the order in which
// SetUp adds them, so a board added in front would shift both.
class CliListTest : public CliTest {
 protected:
  void SetUp() override {
    sim::BoardConfig odd;  // two interfaces, and a manufacturer that JSON must escape
    odd.interfaceCount = 2;
    odd.identity.manufacturer = u"Quote\" back\\slash \x01 caf\u00e9";
    platform.addBoard(odd);
    addBoard(u"SIM-0002").failOpen = ApiError::PermissionDenied;
  }
  sim::SimulatedBoard& odd() { return platform.board(0); }
  sim::SimulatedBoard& denied() { return platform.board(1); }
};

TEST_F(CliListTest, JsonReadsBackWithEveryBoardAndWhyOthersCannotBeOpened) {
  const CliRun r = run({"list", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;

  const Json listing = JsonReader::parse(r.out);  // standard output holds nothing else
  // The board that refuses to open is not counted here but listed under "unopened", and the two
  // interfaces of the other make one entry.
  ASSERT_EQ(listing["boards"].array.size(), 1u);
  const Json& board = listing["boards"][0];
  EXPECT_EQ(board["path"].string, odd().path(0));
  ASSERT_EQ(board["interfaces"].array.size(), 2u);
  EXPECT_EQ(board["interfaces"][1].string, odd().path(1));
  EXPECT_EQ(board["vendorId"].string, "1209");
  EXPECT_EQ(board["productId"].string, "0001");
  EXPECT_EQ(board["version"].string, "1.14");
  // Quote, backslash and control character come back unchanged, and U+00E9 arrives as its UTF-8
  // bytes C3 A9.
  EXPECT_EQ(board["manufacturer"].string, "Quote\" back\\slash \x01 caf\xC3\xA9");
  EXPECT_EQ(board["product"].string, "Example Controller");
  EXPECT_EQ(board["serial"].string, "SIM-0001");

  ASSERT_EQ(listing["unopened"].array.size(), 1u);
  const Json& unopened = listing["unopened"][0];
  EXPECT_EQ(unopened["path"].string, denied().path());
  EXPECT_EQ(unopened["error"].string, "permission denied");
  EXPECT_TRUE(contains(unopened["fix"].string, "unplug the board")) << unopened["fix"].string;
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

TEST_F(CliListTest, TableOnStandardOutputAndTheFixOnStandardError) {
  const CliRun r = run({"list"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "PATH")) << r.out;
  // Both interface paths share one row, joined by a comma without a blank.
  EXPECT_TRUE(
      contains(r.out, odd().path(0) + "," + odd().path(1) + "  1209:0001  1.14     SIM-0001"))
      << r.out;
  EXPECT_TRUE(contains(r.out, "Cannot be opened:\n" + denied().path() + "  1209:0001  open " +
                                  denied().path() + ": permission denied"))
      << r.out;
  EXPECT_TRUE(contains(r.err, "udev rule")) << r.err;
}

TEST_F(CliListTest, ABoardWithTwoInterfacesIsOneBoardToUpdate) {
  // Leaves odd() as the sole board, so load needs no --board even though two paths lead to it.
  denied().unplug();
  const CliRun r = run({"load"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(odd().receivedImage(), imageBytes());
}

// Finding no board is a success with exit code 0; the notice goes to standard error so that
// standard output stays empty.
TEST_F(CliTest, ListWithNoBoardSaysSoOnStandardError) {
  const CliRun plain = run({"list"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_TRUE(contains(plain.err, "No accepted board is attached")) << plain.err;

  // With --json, standard output still gets a document that parses, so a script can read it as
  // usual.
  const Json empty = JsonReader::parse(run({"list", "--json"}).out);
  EXPECT_TRUE(empty["boards"].array.empty());
  EXPECT_TRUE(empty["unopened"].array.empty());
}

}  // namespace
}  // namespace hidfw::cli::testing
