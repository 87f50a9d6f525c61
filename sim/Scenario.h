#pragma once

// A scenario for the simulation (--simulate-scenario FILE): the boards, each with its identity,
// port and behaviour, and a timeline of boards plugged in, pulled out and swapped, read from a
// JSON file of schema 1 (the README describes it).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimulatedPlatform.h"

namespace hidfw::sim {

struct ScenarioBoard {
  std::string name;  // what the timeline calls it
  BoardConfig config;
  bool plugged = true;  // on the bus when the program starts
  std::optional<std::size_t> refuseReport;  // the k-th report (from 1) after it appeared
};

struct Scenario {
  std::vector<ScenarioBoard> boards;
  // Each change names its board (and the board of its anchor) by its place in `boards`.
  std::vector<ScheduledChange> timeline;
  std::size_t imageRecords = 2000;  // of each of the simulation's own images
  // Where what each board received is written when the simulation ends.
  std::optional<std::filesystem::path> receivedFile;
};

// The scenario's boards added to `platform` (each plugged in or not as it says) and its timeline
// scheduled from now.
void applyScenario(const Scenario& scenario, SimulatedPlatform& platform);

// The scenario in `text`; nullopt, with `error` set to a sentence that names what is wrong.
// `folder` is the one a relative "received" path is taken from.
std::optional<Scenario> parseScenario(const std::string& text,
                                      const std::filesystem::path& folder, std::string& error);

// The scenario in `file`, read as a settings file is (no FIFO, device, folder or file over
// 1 MiB); nullopt, with `error` a sentence that names the file and what is wrong.
std::optional<Scenario> readScenario(const std::filesystem::path& file, std::string& error);

}  // namespace hidfw::sim
