// Soak: many upgrades in a row in one process against the simulated board, on a manual clock.
//
// Every round plugs in a fresh simulated board that restarts into its loader and comes back after
// a random delay, sometimes as the board that gets the alternate image, sometimes refusing one
// report of the transfer, sometimes never coming back. After each round the board must hold
// exactly the image it was sent, or the upgrade must have said why not with the right status; the
// front end then closes what is open, and no handle may stay open. Across rounds, the process's
// file descriptors and heap must not grow (the first and the last tenth are compared, after a
// short warm-up).
//
//   hidfw_soak                   1000 rounds (the full soak); ctest runs it with --rounds=200
//   hidfw_soak --rounds=N        or HIDFW_SOAK_ROUNDS=N
//   hidfw_soak --seed=S          or HIDFW_SOAK_SEED=S; the same seed gives the same rounds
//
// At the end it prints its figures: rounds, failures injected and reported, descriptor and memory
// growth.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define HIDFW_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HIDFW_SOAK_ASAN 1
#endif
#endif

// The heap in use is counted exactly. Under AddressSanitizer its allocator says what it holds for
// the program (freed blocks waiting in quarantine not counted; declared in
// <sanitizer/allocator_interface.h>, which GCC does not ship). Otherwise this program's operator
// new and delete keep the count: glibc's own statistics count the blocks cached per thread as in
// use, which makes them creep up for a while even when nothing leaks.
#ifdef HIDFW_SOAK_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
namespace {
std::atomic<std::size_t> g_heapBytes{0};
}  // namespace

// Not inlined: once inlined, GCC sees free() on memory from operator new and warns.
[[gnu::noinline]] void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_heapBytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  g_heapBytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
#endif

namespace hidfw {
namespace {

struct Options {
  std::size_t rounds = 1000;
  std::uint64_t seed = 0x48494446;  // "HIDF"
};
Options g_options;

// ---------------------------------------------------------------------------------------------
// What the process holds

std::size_t openFileDescriptors() {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

// Heap bytes handed out and not given back.
std::size_t heapInUse() {
#ifdef HIDFW_SOAK_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return g_heapBytes.load(std::memory_order_relaxed);
#endif
}

std::size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Sample {
  std::size_t fds = 0;
  std::size_t heap = 0;
  std::size_t rssKiB = 0;
};

Sample sampleNow() { return {openFileDescriptors(), heapInUse(), residentKiB()}; }

// ---------------------------------------------------------------------------------------------
// One round

enum class Fault { None, RefusedReport, NeverReturns };

struct RoundPlan {
  std::size_t round = 0;
  std::uint16_t productId = 0;      // as the board first appears
  bool comesBackAlternate = false;  // its loader has AlternateImageProductId
  std::uint16_t payload = 0;        // feature-report data bytes before the restart
  std::uint16_t loaderPayload = 0;  // ... and in the loader
  std::size_t primaryRecords = 0;
  std::size_t alternateRecords = 0;
  std::uint8_t primarySeed = 0;
  std::uint8_t alternateSeed = 0;
  Clock::Duration leaveDelay{};
  Clock::Duration returnDelay{};
  Fault fault = Fault::None;
  std::size_t refusedRecord = 0;  // from 1, counted from the first record

  std::string describe() const {
    std::ostringstream s;
    s << "round " << round << ": product 0x" << std::hex << productId << std::dec
      << (comesBackAlternate ? ", back as the alternate ID" : "") << ", payload " << payload
      << "/" << loaderPayload << ", images " << primaryRecords << "+" << alternateRecords
      << " records (seeds " << unsigned{primarySeed} << "/" << unsigned{alternateSeed}
      << "), leaves after " << leaveDelay.count() << " us, back after " << returnDelay.count()
      << " us";
    if (fault == Fault::RefusedReport) s << ", refuses record " << refusedRecord;
    if (fault == Fault::NeverReturns) s << ", never comes back";
    return s.str();
  }
};

// Each round has its own generator, seeded from the run's seed and its number, so a round can be
// told apart and replayed whatever came before it.
RoundPlan planRound(std::uint64_t seed, std::size_t round) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(round)};
  std::mt19937_64 rng(seq);
  auto uniform = [&](std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
  };
  auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };

  std::vector<std::uint16_t> normalIds;
  for (const std::uint16_t id : config::AcceptedProductIds)
    if (id != config::AlternateImageProductId) normalIds.push_back(id);

  RoundPlan p;
  p.round = round;
  p.productId = normalIds[uniform(0, normalIds.size() - 1)];
  p.comesBackAlternate = chance(0.3);
  p.payload = static_cast<std::uint16_t>(uniform(MinLoaderReportLength - 1, 256));
  p.loaderPayload = static_cast<std::uint16_t>(uniform(ImageRecordSize, 512));
  p.primaryRecords = uniform(1, 160);
  p.alternateRecords = uniform(1, 160);
  p.primarySeed = static_cast<std::uint8_t>(uniform(0, 255));
  p.alternateSeed = static_cast<std::uint8_t>(uniform(0, 255));
  // It must have left before the first look for it, 500 ms after the command.
  p.leaveDelay = std::chrono::milliseconds(uniform(0, 300));
  p.returnDelay = std::chrono::milliseconds(uniform(0, 20'000));
  const double roll = std::uniform_real_distribution<double>(0, 1)(rng);
  if (roll < 0.1) {
    p.fault = Fault::NeverReturns;
  } else if (roll < 0.3) {
    p.fault = Fault::RefusedReport;
    p.refusedRecord = uniform(1, p.comesBackAlternate ? p.alternateRecords : p.primaryRecords);
  }
  return p;
}

// Arms the refusal once the board is back in its loader and the transfer begins: the board counts
// reports from its last appearance, so the k-th report from then on is the k-th record.
class SoakListener final : public JobListener {
 public:
  SoakListener(sim::SimulatedBoard& board, const RoundPlan& plan) : m_board(board), m_plan(plan) {}
  void stageChanged(UpdateStage stage) override {
    if (stage == UpdateStage::Transferring && m_plan.fault == Fault::RefusedReport) {
      EXPECT_TRUE(m_board.inLoader());
      EXPECT_EQ(m_board.imageReportsSinceAppearance(), 0u);
      m_board.failReport = m_plan.refusedRecord;
    }
  }

 private:
  sim::SimulatedBoard& m_board;
  const RoundPlan& m_plan;
};

struct Figures {
  std::map<Fault, std::size_t> injected;
  std::map<UpdateStatus, std::size_t> reported;
  std::size_t alternateRounds = 0;
  std::size_t roundsWrong = 0;
  std::size_t recordsSent = 0;
  std::size_t handlesLeftOpen = 0;  // after the front end closed what it holds; must stay 0
};

const char* statusName(UpdateStatus s) {
  switch (s) {
    case UpdateStatus::Done: return "Done";
    case UpdateStatus::NoDevice: return "NoDevice";
    case UpdateStatus::ReportLengthInvalid: return "ReportLengthInvalid";
    case UpdateStatus::ImageInvalid: return "ImageInvalid";
    case UpdateStatus::ReportFailed: return "ReportFailed";
    case UpdateStatus::BoardDidNotReturn: return "BoardDidNotReturn";
    case UpdateStatus::Stopped: return "Stopped";
  }
  return "?";
}

std::vector<std::uint8_t> firstRecords(const std::vector<std::uint8_t>& image, std::size_t n) {
  return {image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n * ImageRecordSize)};
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void runRound(const RoundPlan& p, ManualClock& clock, const std::filesystem::path& folder,
              Figures& figures) {
  SCOPED_TRACE(p.describe());
  const std::vector<std::uint8_t> primary = sim::sampleImageBytes(p.primaryRecords, p.primarySeed);
  const std::vector<std::uint8_t> alternate =
      sim::sampleImageBytes(p.alternateRecords, p.alternateSeed);
  ASSERT_NO_FATAL_FAILURE(writeFile(folder / PrimaryImageName, primary));
  ASSERT_NO_FATAL_FAILURE(writeFile(folder / AlternateImageName, alternate));

  sim::SimulatedPlatform platform(clock);
  sim::BoardConfig c;
  c.identity.productId = p.productId;
  c.identity.reportDescriptor = sim::vendorFeatureDescriptor(p.payload);
  c.loaderReportDescriptor = sim::vendorFeatureDescriptor(p.loaderPayload);
  if (p.comesBackAlternate) c.loaderProductId = config::AlternateImageProductId;
  c.leaveDelay = p.leaveDelay;
  c.returnDelay = p.returnDelay;
  if (p.fault == Fault::NeverReturns) c.loaderBehaviour = sim::LoaderBehaviour::NeverReturn;
  sim::SimulatedBoard& board = platform.addBoard(c);

  DeviceState state;
  const AcceptedDevices accepted;
  ASSERT_TRUE(FindTheHid(platform, state, accepted));
  SoakListener listener(board, p);
  const UpdateResult r = test::runUpdate(
      UpdateFlow::Upgrade, {platform, state, accepted, ImageChoice{folder, {}}, clock, {}, &listener});

  ++figures.injected[p.fault];
  ++figures.reported[r.status];
  if (p.comesBackAlternate) ++figures.alternateRounds;
  figures.recordsSent += r.sent;

  const std::vector<std::uint8_t>& sentImage = p.comesBackAlternate ? alternate : primary;
  const std::size_t records = p.comesBackAlternate ? p.alternateRecords : p.primaryRecords;
  bool right = false;
  switch (p.fault) {
    case Fault::None:
      right = r.status == UpdateStatus::Done && r.board == BoardCondition::Complete &&
              r.sent == records && r.total == records && board.inLoader() &&
              board.receivedImage() == sentImage && platform.openHandleCount() == 0;
      break;
    case Fault::RefusedReport:
      // The board stays open so that the transfer can be tried again.
      right = r.status == UpdateStatus::ReportFailed &&
              r.board == (p.refusedRecord == 1 ? BoardCondition::LoaderRequested
                                               : BoardCondition::PartlyWritten) &&
              r.failure.error == ApiError::Refused && r.sent == p.refusedRecord - 1 &&
              r.total == records && board.receivedImage() == firstRecords(sentImage, r.sent) &&
              state.isOpen() && platform.openHandleCount() == 2;
      break;
    case Fault::NeverReturns:
      right = r.status == UpdateStatus::BoardDidNotReturn &&
              r.board == BoardCondition::LoaderRequested && r.sent == 0 &&
              board.reports().size() == 1 && !board.present() &&
              platform.openHandleCount() == 0;
      break;
  }
  EXPECT_TRUE(right) << "status " << statusName(r.status) << ", sent " << r.sent << " of "
                     << r.total << ", " << platform.openHandleCount()
                     << " handle(s) open, board holds " << board.receivedImage().size()
                     << " bytes: " << r.message;
  if (!right) ++figures.roundsWrong;

  // What a front end does when it is done with the board.
  state.board = {};
  figures.handlesLeftOpen = std::max(figures.handlesLeftOpen, platform.openHandleCount());
  EXPECT_EQ(platform.openHandleCount(), 0u);
  EXPECT_EQ(platform.staleHandleUses(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Growth across rounds

std::size_t median(std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Window {
  std::size_t fdsMax = 0;
  std::size_t heapMedian = 0;
  std::size_t rssMedian = 0;
};

Window windowOf(const std::vector<Sample>& samples, std::size_t from, std::size_t count) {
  std::vector<std::size_t> heap;
  std::vector<std::size_t> rss;
  Window w;
  for (std::size_t i = from; i < from + count; ++i) {
    w.fdsMax = std::max(w.fdsMax, samples[i].fds);
    heap.push_back(samples[i].heap);
    rss.push_back(samples[i].rssKiB);
  }
  w.heapMedian = median(heap);
  w.rssMedian = median(rss);
  return w;
}

long long growth(std::size_t from, std::size_t to) {
  return static_cast<long long>(to) - static_cast<long long>(from);
}

// The count is exact, and after the warm-up it stays put; the margin is for a buffer somewhere that
// keeps a larger capacity once. A leak of 16 bytes a round exceeds it within 32 rounds.
constexpr std::size_t HeapTolerance = 512;
#ifndef HIDFW_SOAK_ASAN
// Resident memory is coarser (pages, the allocator's own caching); under AddressSanitizer it also
// holds the quarantine of freed blocks, so it is only reported there.
constexpr std::size_t ResidentToleranceKiB = 1024;
#endif

TEST(Soak, UpgradesInARowLeaveNothingBehind) {
  const std::size_t rounds = g_options.rounds;
  ASSERT_GT(rounds, 0u);
  test::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ManualClock clock;
  Figures figures;
  std::vector<Sample> samples;
  samples.reserve(rounds);

  const Sample start = sampleNow();
  for (std::size_t round = 0; round < rounds; ++round) {
    runRound(planRound(g_options.seed, round), clock, folder.path(), figures);
    samples.push_back(sampleNow());
    if (figures.roundsWrong >= 10) {
      ADD_FAILURE() << "stopped after 10 rounds that went wrong";
      break;
    }
  }

  const std::size_t done = samples.size();
  const std::size_t warmUp = std::max<std::size_t>(1, done / 20);
  const std::size_t tenth = std::max<std::size_t>(1, done / 10);
  const bool measurable = done >= warmUp + 2 * tenth;
  Window first;
  Window last;
  if (measurable) {
    first = windowOf(samples, warmUp, tenth);
    last = windowOf(samples, done - tenth, tenth);
  }

  std::size_t injectedAll = 0;
  for (const auto& [fault, n] : figures.injected)
    if (fault != Fault::None) injectedAll += n;
  std::size_t failedAll = 0;
  for (const auto& [status, n] : figures.reported)
    if (status != UpdateStatus::Done) failedAll += n;

  std::ostringstream out;
  out << "soak figures (seed 0x" << std::hex << g_options.seed << std::dec << ")\n"
      << "  rounds:                 " << done << " (" << figures.recordsSent
      << " records sent, " << figures.alternateRounds << " boards back as the alternate ID, "
      << std::chrono::duration_cast<std::chrono::seconds>(clock.now()).count()
      << " s simulated)\n"
      << "  failures injected:      " << injectedAll << " (refused report "
      << figures.injected[Fault::RefusedReport] << ", never came back "
      << figures.injected[Fault::NeverReturns] << ")\n"
      << "  failures reported:      " << failedAll << " (";
  bool firstStatus = true;
  for (const auto& [status, n] : figures.reported) {
    if (status == UpdateStatus::Done) continue;
    out << (firstStatus ? "" : ", ") << statusName(status) << " " << n;
    firstStatus = false;
  }
  out << "); Done " << figures.reported[UpdateStatus::Done] << "\n"
      << "  rounds not as expected: " << figures.roundsWrong << "\n"
      << "  handles left open:      " << figures.handlesLeftOpen << " at most\n";
  if (measurable) {
    out << "  file descriptors:       " << first.fdsMax << " -> " << last.fdsMax << " (growth "
        << growth(first.fdsMax, last.fdsMax) << "; " << start.fds << " before the first round)\n"
        << "  heap in use:            " << first.heapMedian << " -> " << last.heapMedian
        << " bytes (growth " << growth(first.heapMedian, last.heapMedian) << ")\n"
        << "  resident (VmRSS):       " << first.rssMedian << " -> " << last.rssMedian
        << " KiB (growth " << growth(first.rssMedian, last.rssMedian)
#ifdef HIDFW_SOAK_ASAN
        << "; not judged: AddressSanitizer keeps freed blocks in quarantine"
#endif
        << ")\n"
        << "  compared: rounds " << warmUp << "-" << warmUp + tenth - 1 << " with rounds "
        << done - tenth << "-" << done - 1 << " (max of descriptors, median of memory)\n";
  } else {
    out << "  growth not measured: too few rounds\n";
  }
  std::cout << out.str() << std::flush;

  if (measurable) {
    EXPECT_LE(last.fdsMax, first.fdsMax) << "file descriptors grew";
    EXPECT_LE(growth(first.heapMedian, last.heapMedian), static_cast<long long>(HeapTolerance))
        << "heap in use grew";
#ifndef HIDFW_SOAK_ASAN
    EXPECT_LE(growth(first.rssMedian, last.rssMedian),
              static_cast<long long>(ResidentToleranceKiB))
        << "resident memory grew";
#endif
  }
}

bool parseNumber(std::string_view text, std::uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace
}  // namespace hidfw

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using hidfw::g_options;
  auto set = [](std::string_view name, std::string_view text, auto& field) {
    std::uint64_t value = 0;
    if (!hidfw::parseNumber(text, value) || (name == "rounds" && value == 0)) {
      std::cerr << "hidfw_soak: " << name << " must be a number"
                << (name == "rounds" ? " above 0" : "") << ", not \"" << text << "\"\n";
      std::exit(2);
    }
    field = static_cast<std::remove_reference_t<decltype(field)>>(value);
  };
  if (const char* env = std::getenv("HIDFW_SOAK_ROUNDS")) set("rounds", env, g_options.rounds);
  if (const char* env = std::getenv("HIDFW_SOAK_SEED")) set("seed", env, g_options.seed);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) {
      set("rounds", arg.substr(9), g_options.rounds);
    } else if (arg.rfind("--seed=", 0) == 0) {
      set("seed", arg.substr(7), g_options.seed);
    } else {
      std::cerr << "usage: hidfw_soak [--rounds=N] [--seed=S] [GoogleTest flags]\n"
                   "  (or HIDFW_SOAK_ROUNDS, HIDFW_SOAK_SEED; default 1000 rounds)\n";
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
