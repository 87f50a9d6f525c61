// hidfw-cli list: every accepted board, one line (or JSON object) each, and the ones that cannot
// be opened with what fixes it.

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using nlohmann::json;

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

  const json listing = json::parse(r.out);  // standard output holds nothing else
  EXPECT_EQ(listing.at("schema"), 1);
  ASSERT_EQ(listing.at("boards").size(), 1u);
  const json& board = listing["boards"][0];
  EXPECT_EQ(board.at("path"), odd().path(0));
  EXPECT_EQ(board.at("interfaces"), json::array({odd().path(0), odd().path(1)}));
  EXPECT_EQ(board.at("port"), odd().port());
  EXPECT_EQ(board.at("groupedBy"), "port");
  EXPECT_EQ(board.at("vendorId"), "1209");
  EXPECT_EQ(board.at("productId"), "0001");
  EXPECT_EQ(board.at("version"), "1.14");
  EXPECT_EQ(board.at("manufacturer"), "Quote\" back\\slash \x01 caf\xC3\xA9");
  EXPECT_EQ(board.at("product"), "Example Controller");
  EXPECT_EQ(board.at("serial"), "SIM-0001");

  ASSERT_EQ(listing.at("unopened").size(), 1u);
  const json& unopened = listing["unopened"][0];
  EXPECT_EQ(unopened.at("path"), denied().path());
  EXPECT_EQ(unopened.at("error"), "permission denied");
  EXPECT_TRUE(contains(unopened.at("fix"), "unplug the board")) << unopened;
  EXPECT_EQ(platform.openHandleCount(), 0u);
}

// A board's strings are written as it gives them, control characters and all; one without a port
// has null there, one without a serial number an empty one, and the listing says that nothing
// grouped its interfaces.
TEST_F(CliTest, ListJsonKeepsEveryStringReadableAndSaysWhatIsUnknown) {
  sim::BoardConfig config;
  config.portUnknown = true;
  config.identity.serialNumber.clear();
  config.identity.product = u"tab\there \u00e9\u4e2d";
  sim::SimulatedBoard& board = platform.addBoard(config);

  const CliRun r = run({"list", "--json"});

  ASSERT_EQ(r.code, 0) << r.err;
  const json listed = json::parse(r.out).at("boards").at(0);
  EXPECT_EQ(listed.at("path"), board.path());
  EXPECT_EQ(listed.at("product"), "tab\there \xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(listed.at("port"), nullptr);
  EXPECT_EQ(listed.at("serial"), "");
  EXPECT_EQ(listed.at("groupedBy"), "interface");
  EXPECT_TRUE(contains(r.err, "does not say which port")) << r.err;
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

TEST_F(CliTest, ListWithNoBoardSaysSoOnStandardError) {
  const CliRun plain = run({"list"});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_TRUE(contains(plain.err, "No accepted board is attached")) << plain.err;

  const json empty = json::parse(run({"list", "--json"}).out);
  EXPECT_EQ(empty.at("schema"), 1);
  EXPECT_TRUE(empty.at("boards").empty());
  EXPECT_TRUE(empty.at("unopened").empty());
}

}  // namespace
}  // namespace hidfw::cli::testing
