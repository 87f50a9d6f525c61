#pragma once

// Running hidfw-cli in-process against simulated boards and a manual clock (or, where several
// boards' jobs run on threads of their own, the steady clock).

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Journal.h"
#include "device/Clock.h"
#include "sim/SampleImages.h"
#include "sim/Scenario.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::cli::testing {

struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

template <class ClockType>
class CliFixture : public ::testing::Test {
 protected:
  static constexpr std::size_t ImageRecords = 50;

  sim::SimulatedBoard& addBoard(std::u16string serial = u"SIM-0001") {
    sim::BoardConfig config;
    config.identity.serialNumber = std::move(serial);
    return platform.addBoard(std::move(config));
  }

  // Every board added so far leaves the bus for good, so that the next one is on its own.
  void unplugAll() {
    // Unplugged boards still count in boardCount(), so a board added later gets a higher index; a
    // test that repeats its setup takes boardCount() as its base.
    for (std::size_t i = 0; i < platform.boardCount(); ++i) platform.board(i).unplug();
  }

  CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "hidfw-cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::ostringstream out, err;
    if (outBroken) out.setstate(std::ios::badbit);  // as standard output closed or full
    std::ostream givenOut(outBuffer);
    const auto backend = [this](int& made) {
      return [this, &made] {
        ++made;
        Backend b;
        b.platform = std::shared_ptr<HidPlatform>(&platform, [](HidPlatform*) {});
        b.imageFolders = imageFolders.empty() ? std::vector{images.folder()} : imageFolders;
        if (&made == &realBackendsMade && !realImageFolders.empty())
          b.imageFolders = realImageFolders;
        b.boardLocks = boardLocks;
        b.access = [this] {
          ++accessProbes;
          return access;
        };
        return b;
      };
    };
    CliEnvironment env{
        .realBackend = realBoardsForbidden ? [this] {
          ++realBackendsMade;
          Backend b;
          b.platform = std::make_shared<RealBoardsForbidden>();
          return b;
        } : std::function<Backend()>(backend(realBackendsMade)),
        .simulatedBackend = [made = backend(simulatedBackendsMade)](int) { return made(); },
        // The scenario is read as the program reads it; a good one gets this fixture's boards.
        .scenarioBackend =
            [made = backend(simulatedBackendsMade)](const std::filesystem::path& file) {
              Backend refused;
              if (!sim::readScenario(file, refused.error)) {
                refused.fileRefused = true;
                return refused;
              }
              return made();
            },
        .clock = clock,
        .out = outBuffer ? givenOut : out,
        .err = err,
        .errIsTerminal = errIsTerminal,
        .errTerminalSize = errTerminalSize,
        .interruptRequested = interruptRequested,
        .pollInterval = pollInterval,
        .outColumns = outColumns,
        .journal = journal,
        .errIsJournal = errIsJournal,
        .stationKept = stationKept,
    };
    if (startThread) env.startThread = startThread;
    CliRun result;
    result.code = runCli(static_cast<int>(argv.size() - 1), argv.data(), env);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  std::vector<std::uint8_t> imageBytes(const char* name = PrimaryImageName) const {
    // A file that cannot be opened gives an empty vector rather than an error.
    std::ifstream in(images.folder() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string writeFile(const std::string& name, std::size_t bytes) const {
    const auto path = images.folder() / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the caller gets the path.
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\x5A');
    return path.string();
  }

  ClockType clock;
  sim::SimulatedPlatform platform{clock};
  sim::SimulationImages images{ImageRecords};
  // The backend's image folders; empty for the sample images' folder alone.
  std::vector<std::filesystem::path> imageFolders;
  // The real boards' image folders, when they are not those (the simulation's are).
  std::vector<std::filesystem::path> realImageFolders;
  bool errIsTerminal = false;
  TerminalSizeQuery errTerminalSize;
  bool outBroken = false;
  // Standard output's own buffer, when a case reads it itself (CliRun::out stays empty then).
  std::streambuf* outBuffer = nullptr;
  std::function<bool()> interruptRequested;
  Clock::Duration pollInterval = std::chrono::milliseconds(500);
  std::size_t outColumns = 80;
  // The system's journal as the run sees it (none unless a case gives one), and whether standard
  // error is the journal.
  std::function<std::unique_ptr<Journal>()> journal;
  bool errIsJournal = false;
  // Told what a --watch keeps after each look for boards.
  std::function<void(const StationKept&)> stationKept;
  // Where the boards' locks are taken; none by default, so that tests running at once never meet
  // each other's boards.
  std::optional<std::filesystem::path> boardLocks;
  // Starts each board's job's thread; the system's own way unless a case gives one.
  ThreadStarter startThread;
  int realBackendsMade = 0;
  int simulatedBackendsMade = 0;
  // What the system says about who may open the boards, and how often it was asked.
  AccessFacts access;
  int accessProbes = 0;
  // The system's boards stand in for a bench of real boards: any look at them fails the test.
  bool realBoardsForbidden = false;

 private:
  struct RealBoardsForbidden final : HidPlatform {
    ApiResult listInterfaces(std::vector<HidInterfaceInfo>&) override {
      ADD_FAILURE() << "the real boards were listed";
      return ApiResult::failure("list", ApiError::Io, "the real boards may not be listed");
    }
    ApiResult open(const std::string& path, OpenMode, std::unique_ptr<HidDevice>&) override {
      ADD_FAILURE() << "a real board was opened: " << path;
      return ApiResult::failure("open " + path, ApiError::Io, "real boards may not be opened");
    }
  };
};

using CliTest = CliFixture<ManualClock>;

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each line of `text` as a JSON value, read by the JSON library (not by a reader of our own).
inline std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  // A newline at the end adds no extra entry, but an empty line in between makes parse throw,
  // which fails the test.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The SHA-256 of `bytes` in hex, by OpenSSL: another implementation than the program's.
inline std::string sha256Hex(const void* bytes, std::size_t size) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(static_cast<const unsigned char*>(bytes), size, digest);
  std::string hex;
  char two[3];
  for (const unsigned char b : digest) {
    // Two digits per byte with a leading zero, so 0x0a gives "0a" and the result is always 64
    // characters; the third char of the buffer holds the terminator.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

}  // namespace hidfw::cli::testing
