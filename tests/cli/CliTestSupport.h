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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "device/Clock.h"
#include "sim/SampleImages.h"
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
    for (std::size_t i = 0; i < platform.boardCount(); ++i) platform.board(i).unplug();
  }

  CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "hidfw-cli");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::ostringstream out, err;
    if (outBroken) out.setstate(std::ios::badbit);  // as standard output closed or full
    const auto backend = [this](int& made) {
      return [this, &made] {
        ++made;
        Backend b;
        b.platform = std::shared_ptr<HidPlatform>(&platform, [](HidPlatform*) {});
        b.imageFolders = imageFolders.empty() ? std::vector{images.folder()} : imageFolders;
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
        .clock = clock,
        .out = out,
        .err = err,
        .errIsTerminal = errIsTerminal,
        .interruptRequested = interruptRequested,
        .pollInterval = pollInterval,
        .outColumns = outColumns,
    };
    CliRun result;
    result.code = runCli(static_cast<int>(argv.size() - 1), argv.data(), env);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  std::vector<std::uint8_t> imageBytes(const char* name = PrimaryImageName) const {
    std::ifstream in(images.folder() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string writeFile(const std::string& name, std::size_t bytes) const {
    const auto path = images.folder() / name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, '\x5A');
    return path.string();
  }

  ClockType clock;
  sim::SimulatedPlatform platform{clock};
  sim::SimulationImages images{ImageRecords};
  // The backend's image folders; empty for the sample images' folder alone.
  std::vector<std::filesystem::path> imageFolders;
  bool errIsTerminal = false;
  bool outBroken = false;
  std::function<bool()> interruptRequested;
  Clock::Duration pollInterval = std::chrono::milliseconds(500);
  std::size_t outColumns = 80;
  int realBackendsMade = 0;
  int simulatedBackendsMade = 0;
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
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// Just enough JSON to read the listing back: objects, arrays, strings, null, true and false.
struct Json {
  enum class Kind { Null, Bool, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  const Json& operator[](const std::string& key) const { return object.at(key); }
  const Json& operator[](std::size_t index) const { return array.at(index); }
};

class JsonReader {
 public:
  // Throws std::runtime_error unless `text` is one JSON value with nothing but space around it.
  static Json parse(const std::string& text) {
    JsonReader reader(text);
    Json value = reader.value();
    reader.space();
    if (reader.m_pos != text.size()) reader.fail("text after the value");
    return value;
  }

 private:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("JSON: " + why + " at " + std::to_string(m_pos));
  }
  void space() {
    while (m_pos < m_text.size() &&
           std::string_view(" \t\r\n").find(m_text[m_pos]) != std::string_view::npos)
      ++m_pos;
  }
  char peek() {
    space();
    if (m_pos >= m_text.size()) fail("unexpected end");
    return m_text[m_pos];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected ") + c);
    ++m_pos;
  }
  bool word(const std::string& w) {
    if (m_text.compare(m_pos, w.size(), w) != 0) return false;
    m_pos += w.size();
    return true;
  }

  Json value() {
    Json v;
    const char c = peek();
    if (c == '{') {
      v.kind = Json::Kind::Object;
      ++m_pos;
      if (peek() == '}') return ++m_pos, v;
      for (;;) {
        std::string key = string();
        expect(':');
        v.object[key] = value();
        if (peek() == '}') return ++m_pos, v;
        expect(',');
      }
    }
    if (c == '[') {
      v.kind = Json::Kind::Array;
      ++m_pos;
      if (peek() == ']') return ++m_pos, v;
      for (;;) {
        v.array.push_back(value());
        if (peek() == ']') return ++m_pos, v;
        expect(',');
      }
    }
    if (c == '"') {
      v.kind = Json::Kind::String;
      v.string = string();
      return v;
    }
    if (word("null")) return v;
    v.kind = Json::Kind::Bool;
    if (word("true")) return v.boolean = true, v;
    if (word("false")) return v;
    fail("unexpected character");
  }

  std::string string() {
    expect('"');
    std::string out;
    for (;;) {
      if (m_pos >= m_text.size()) fail("unterminated string");
      const char c = m_text[m_pos++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) fail("unterminated escape");
      const char e = m_text[m_pos++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          const unsigned cp =
              static_cast<unsigned>(std::stoul(m_text.substr(m_pos, 4), nullptr, 16));
          m_pos += 4;
          if (cp >= 0x80) fail("only ASCII \\u escapes are expected");
          out += static_cast<char>(cp);
          break;
        }
        default:
          fail("unknown escape");
      }
    }
  }

  const std::string& m_text;
  std::size_t m_pos = 0;
};

}  // namespace hidfw::cli::testing
