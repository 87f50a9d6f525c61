// The times in hidfw-cli's JSON (the events' "time", the events' and the history's "seconds"): in
// seconds, in fixed point, to the millisecond, as the JSON library itself reads the text.

#include <regex>

#include "CliTestSupport.h"

namespace hidfw::cli::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every number in a JSON text with the key it belongs to, as it is written there.
class WrittenNumbers final : public nlohmann::json_sax<json> {
 public:
  static std::vector<std::pair<std::string, std::string>> of(const std::string& text) {
    WrittenNumbers numbers;
    EXPECT_TRUE(json::sax_parse(text, &numbers)) << text;
    return numbers.m_numbers;
  }

  bool number_float(number_float_t, const string_t& written) override {
    m_numbers.emplace_back(m_key, written);
    return true;
  }
  bool number_integer(number_integer_t value) override {
    m_numbers.emplace_back(m_key, std::to_string(value));
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    m_numbers.emplace_back(m_key, std::to_string(value));
    return true;
  }
  bool key(string_t& key) override {
    m_key = key;
    return true;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::string m_key;
  std::vector<std::pair<std::string, std::string>> m_numbers;
};

// The listing takes 67 us and each report 1.003 ms, so that no event falls on a whole
// millisecond: a time below 0.0001 s was written 6.7e-05, and others with microseconds.
TEST_F(CliTest, JsonTimesAreFixedPointSecondsToTheMillisecond) {
  platform.listLatency = 67us;
  sim::BoardConfig config;
  config.reportLatency = 1003us;
  platform.addBoard(config);
  const std::string history = (images.folder() / "history.jsonl").string();

  const CliRun r = run({"load", "--json", "--log", history});
  ASSERT_EQ(r.code, 0) << r.err;

  std::ifstream in(history);
  const std::string historyText{std::istreambuf_iterator<char>(in), {}};
  const std::regex fixedPoint("[0-9]+\\.[0-9]{1,3}");
  std::size_t times = 0;
  for (const std::string& text : {r.out, historyText}) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      for (const auto& [key, written] : WrittenNumbers::of(line)) {
        if (key != "time" && key != "seconds") continue;
        ++times;
        EXPECT_TRUE(std::regex_match(written, fixedPoint)) << key << " " << written << " in " << line;
      }
    }
  }
  EXPECT_GT(times, 3u);
  const std::vector<json> events = jsonLines(r.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().at("event"), "found");
  EXPECT_EQ(events.front().at("time"), 0.0);  // 67 us, to the millisecond
  EXPECT_EQ(jsonLines(historyText).at(0).at("seconds"), 0.05);  // 50 reports of 1.003 ms
}

}  // namespace
}  // namespace hidfw::cli::testing
