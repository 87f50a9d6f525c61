// A board is its port: boards that share one serial number (as boards in their loader often do)
// on different ports are different boards for every command, and only where the system names no
// port does the serial number group a board's interfaces.

#include <atomic>
#include <chrono>
#include <thread>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr int Ok = 0, Several = 4, DidNotReturn = 8;

class CliBoardPortTest : public CliFixture<SteadyClock> {
 protected:
  CliBoardPortTest() { pollInterval = 5ms; }

  // A board with serial number SIM-0001, quick to restart, on port sim-N.
  sim::SimulatedBoard& addTwin(const std::function<void(sim::BoardConfig&)>& tweak = {}) {
    sim::BoardConfig config;
    config.leaveDelay = 1ms;
    config.returnDelay = 10ms;
    config.reportLatency = 0ms;
    if (tweak) tweak(config);
    return platform.addBoard(std::move(config));
  }

  // Waits (at most a generous while) until `done` holds; false if it never did.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Runs `args` with --watch until every board in `taking` holds the image and the station has
  // listed the boards a few times more (and would have started anything it was going to).
  CliRun runWatch(const std::vector<std::string>& args,
                  const std::vector<sim::SimulatedBoard*>& taking) {
    std::atomic<bool> stop{false};
    interruptRequested = [&] { return stop.load(); };
    bool settled = false;
    std::thread script([&] {
      settled = eventually([&] {
        return std::all_of(taking.begin(), taking.end(), [](sim::SimulatedBoard* b) {
          return b->imageReportsSinceAppearance() == ImageRecords;
        });
      });
      const std::size_t listed = platform.callCount(sim::CallKind::List);
      settled = settled &&
                eventually([&] { return platform.callCount(sim::CallKind::List) >= listed + 3; });
      stop = true;
    });
    CliRun r = run(args);
    script.join();
    interruptRequested = {};
    EXPECT_TRUE(settled) << r.err;
    return r;
  }
};

enum class Got { Nothing, Image, LoaderCommandOnly };

// Three boards with one serial number on three ports, through every command that chooses boards.
// "path:N" and "port:N" in the arguments and the words stand for board N's path and port.
TEST_F(CliBoardPortTest, BoardsSharingASerialNumberAreEachTheirOwnBoard) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::array<Got, 3> got;
    std::string says;
    std::optional<std::size_t> neverReturns{};  // this board leaves for good at the loader command
  };
  constexpr Got N = Got::Nothing, I = Got::Image, L = Got::LoaderCommandOnly;
  const Case cases[] = {
      {{"load", "--all"}, Ok, {I, I, I}, "Summary: 3 of 3 boards done"},
      {{"upgrade", "--all", "--json"}, Ok, {I, I, I}, "Summary: 3 of 3 boards done"},
      {{"load", "--watch"}, Ok, {I, I, I}, "Summary: 3 of 3 boards done"},
      {{"load"}, Several, {N, N, N}, "3 accepted boards are attached"},
      {{"upgrade", "--json"}, Several, {N, N, N}, "3 accepted boards are attached"},
      {{"load", "--board", "SIM-0001"}, Several, {N, N, N}, "Say which one with --board PORT"},
      {{"load", "--board", "port:1"}, Ok, {N, I, N}, " on port:1, "},
      {{"upgrade", "--board", "port:2"}, Ok, {N, N, I}, " on port:2, "},
      {{"load", "--board", "path:1"}, Ok, {N, I, N}, " on port:1, "},
      // The wait for the board's return takes the one on its port, not another with its serial.
      {{"upgrade", "--board", "path:1"}, Ok, {N, I, N}, " on port:1, "},
      {{"upgrade", "--board", "path:1", "--timeout", "0.2"}, DidNotReturn, {N, L, N},
       "hidfw-cli load --board port:1 --timeout 1", 1},
      {{"upgrade", "--all", "--timeout", "0.2"}, DidNotReturn, {I, L, I},
       "Summary: 2 of 3 boards done", 1},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    unplugAll();
    std::vector<sim::SimulatedBoard*> boards;
    for (std::size_t i = 0; i < 3; ++i)
      boards.push_back(&addTwin([&](sim::BoardConfig& config) {
        if (c.neverReturns == i) config.loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
      }));
    const auto named = [&](std::string text) {
      for (std::size_t i = 0; i < boards.size(); ++i)
        for (const auto& [token, value] : {std::pair{"path:" + std::to_string(i), boards[i]->path()},
                                           std::pair{"port:" + std::to_string(i), boards[i]->port()}})
          for (std::size_t at; (at = text.find(token)) != std::string::npos;)
            text.replace(at, token.size(), value);
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(named(a));
    std::vector<sim::SimulatedBoard*> taking;
    for (std::size_t i = 0; i < 3; ++i)
      if (c.got[i] == Got::Image) taking.push_back(boards[i]);

    const bool watch = std::find(args.begin(), args.end(), "--watch") != args.end();
    const CliRun r = watch ? runWatch(args, taking) : run(args);

    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_TRUE(contains(r.err, named(c.says))) << r.err;
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(boards[i]->port());
      const std::size_t loaderCommands =
          c.got[i] != Got::Nothing && contains(name, "upgrade") ? 1 : 0;
      switch (c.got[i]) {
        case Got::Nothing:
          EXPECT_TRUE(boards[i]->reports().empty());
          break;
        case Got::Image:
          EXPECT_EQ(boards[i]->receivedImage(), imageBytes());
          EXPECT_EQ(boards[i]->reports().size(), loaderCommands + ImageRecords);
          break;
        case Got::LoaderCommandOnly:
          EXPECT_EQ(boards[i]->reports().size(), 1u);
          break;
      }
    }
    EXPECT_EQ(platform.openHandleCount(), 0u);
  }
}

// How the listing groups interfaces into boards: by port, and by serial number only where no port
// is known, which it then says.
TEST_F(CliBoardPortTest, TheListingGroupsByPortAndSaysWhenOnlyTheSerialNumberCould) {
  const auto twoInterfaces = [](sim::BoardConfig& c) { c.interfaceCount = 2; };
  const auto sharedPort = [](const char16_t* serial) {
    return [serial](sim::BoardConfig& c) {
      c.port = "hci0";
      c.identity.serialNumber = serial;
    };
  };
  const auto portless = [](sim::BoardConfig& c) {
    c.interfaceCount = 2;
    c.portUnknown = true;
  };
  struct Case {
    const char* name;
    std::vector<std::function<void(sim::BoardConfig&)>> boards;
    std::vector<std::vector<std::pair<std::size_t, int>>> rows;  // (board, interface) per row
    bool note;
  };
  const Case cases[] = {
      {"three ports", {{}, {}, {}}, {{{0, 0}}, {{1, 0}}, {{2, 0}}}, false},
      {"two ports, two interfaces each",
       {twoInterfaces, twoInterfaces},
       {{{0, 0}, {0, 1}}, {{1, 0}, {1, 1}}},
       false},
      // A port named for several devices: serial numbers that differ still tell them apart.
      {"one port, two serial numbers",
       {sharedPort(u"SIM-0001"), sharedPort(u"SIM-0002")},
       {{{0, 0}}, {{1, 0}}},
       false},
      {"no port: the serial number groups", {portless}, {{{0, 0}, {0, 1}}}, true},
      // Without a port, boards that share a serial number cannot be told apart.
      {"no port, two boards, one serial",
       {portless, portless},
       {{{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unplugAll();
    std::vector<sim::SimulatedBoard*> boards;
    for (const auto& tweak : c.boards) boards.push_back(&addTwin(tweak));

    const CliRun r = run({"list"});

    ASSERT_EQ(r.code, Ok) << r.err;
    std::vector<std::string> lines;
    std::istringstream table(r.out);
    for (std::string line; std::getline(table, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1 + c.rows.size()) << r.out;
    for (std::size_t k = 0; k < c.rows.size(); ++k) {
      std::string paths;
      for (const auto& [board, interface] : c.rows[k])
        paths.append(paths.empty() ? "" : ",").append(boards[board]->path(interface));
      const std::string port = boards[c.rows[k].front().first]->port();
      EXPECT_TRUE(lines[1 + k].starts_with(paths + "  ")) << r.out;
      EXPECT_TRUE(lines[1 + k].ends_with("  " + (port.empty() ? "-" : port))) << r.out;
    }
    EXPECT_EQ(contains(r.err, "the system does not say which port"), c.note) << r.err;
  }
}

}  // namespace
}  // namespace hidfw::cli::testing
