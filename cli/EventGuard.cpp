/*
 * Lets a command run on an environment whose two output streams pass through counting buffers, and
 * supplies the closing events when the run fails without writing to standard output. Streams owns
 * the buffers, the streams over them and that environment. The command has to run with
 * environment(), and ended() comes after it: it reads the byte count and the kept error text, then
 * writes straight to the caller's own output.
 */
#include "cli/EventGuard.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <streambuf>

#include "cli/Outcome.h"

namespace hidfw::cli {
namespace {

// Passes everything on to `target`; counts what it was given, and keeps the first `keep` bytes.
class PassingBuffer final : public std::streambuf {
 public:
  PassingBuffer(std::streambuf* target, std::size_t keep) : m_target(target), m_keep(keep) {}

  std::size_t count() const { return m_count; }
  const std::string& kept() const { return m_kept; }

 protected:
  // With no put area set, single characters arrive here and go through xsputn() to be counted like
  // the rest. An eof carries no character and is answered with success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Counted before the target is asked, so bytes it refuses count too.
    m_count += static_cast<std::size_t>(n);
    // With 16380 of 16384 bytes kept, a write of 10 adds 4; with a limit of 0, nothing is kept.
    if (m_kept.size() < m_keep)
      m_kept.append(s, std::min(static_cast<std::size_t>(n), m_keep - m_kept.size()));
    return m_target ? m_target->sputn(s, n) : 0;
  }
  int sync() override { return m_target ? m_target->pubsync() : -1; }

 private:
  std::streambuf* m_target;
  std::size_t m_keep;
  std::size_t m_count = 0;
  std::string m_kept;
};

// A run that writes no event ends early: its words come first on standard error.
constexpr std::size_t ErrorKept = 16 * 1024;
constexpr const char* Prefix = "hidfw-cli: ";

}  // namespace

struct EventGuard::Streams {
  Streams(CliEnvironment& env)
      : outBuffer(env.out.rdbuf(), 0),
        errBuffer(env.err.rdbuf(), ErrorKept),
        out(&outBuffer),
        err(&errBuffer),
        start(env.clock.now()),
        run(withClockAndStreams(env, env.clock, out, err)) {
    // A stream that has already failed stays failed for the run.
    out.setstate(env.out.rdstate());
    err.setstate(env.err.rdstate());
  }

  // Members are built in this order: the streams need their buffers, and `run` needs the streams.
  PassingBuffer outBuffer, errBuffer;
  std::ostream out, err;
  Clock::Duration start;
  CliEnvironment run;
};

EventGuard::EventGuard(CliEnvironment& env)
    : m_env(env), m_streams(std::make_unique<Streams>(env)) {}

EventGuard::~EventGuard() = default;

CliEnvironment& EventGuard::environment() { return m_streams->run; }

void EventGuard::ended(ExitCode code) {
  m_streams->out.flush();
  m_streams->err.flush();
  if (code == ExitCode::Success || m_streams->outBuffer.count() > 0) return;
  // The first error said, and the lines after it up to the next.
  std::string what, next;
  const std::string& said = m_streams->errBuffer.kept();
  // The prefix counts only at the start of a line; a newline found before it is stepped over
  // below. "hidfw-cli: No board." followed by the line "Plug one in." gives those two sentences as
  // `what` and `next`.
  std::size_t at = said.rfind(Prefix, 0) == 0 ? 0 : said.find(std::string("\n") + Prefix);
  if (at != std::string::npos) {
    at += said[at] == '\n';
    const std::size_t end = said.find('\n', at);
    what = said.substr(at + std::string(Prefix).size(),
                       end == std::string::npos ? std::string::npos
                                                : end - at - std::string(Prefix).size());
    if (end != std::string::npos) {
      // Searching from `end` itself finds an error that follows at once: `stop - end` is then 0
      // and `next` stays empty.
      std::size_t stop = said.find(std::string("\n") + Prefix, end);
      next = said.substr(end + 1, stop == std::string::npos ? std::string::npos : stop - end);
      while (!next.empty() && next.back() == '\n') next.pop_back();
    }
  }
  const auto line = [&](const char* name, nlohmann::json fields) {
    nlohmann::json e = {{"schema", JsonSchemaVersion},
                        {"event", name},
                        {"time", secondsJson(m_env.clock.now() - m_streams->start)},
                        {"slot", nullptr},
                        {"port", nullptr},
                        {"serial", nullptr}};
    e.update(fields);
    m_env.out << jsonLine(e) << "\n";
  };
  line("failed", {{"result", code == ExitCode::Usage ? "usage" : "failed"},
                  {"exitCode", static_cast<int>(code)},
                  {"message", what},
                  {"next", next.empty() ? nlohmann::json(nullptr) : nlohmann::json(next)}});
  line("summary", {{"boards", nlohmann::json::array()}, {"exitCode", static_cast<int>(code)}});
  m_env.out.flush();
}

}  // namespace hidfw::cli
