#include "cli/SessionTraceRun.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "cli/Console.h"
#include "cli/Text.h"
#include "hidfw/BuildConfig.h"
#include "update/PathText.h"
#include "update/TraceHeader.h"

namespace hidfw::cli {

ShutStream::ShutStream(std::ostream& target) : std::ostream(nullptr), m_buffer(target.rdbuf()) {
  rdbuf(&m_buffer);
  if (!target.good()) setstate(target.rdstate());
}

std::string ShutStream::kept() {
  const std::lock_guard lock(m_buffer.keptMutex);
  return m_buffer.kept;
}

ShutStream::Buffer::int_type ShutStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (!open) {
    const std::lock_guard lock(keptMutex);
    kept += traits_type::to_char_type(c);
    return c;
  }
  return target ? target->sputc(traits_type::to_char_type(c)) : traits_type::eof();
}

std::streamsize ShutStream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (!open) {
    const std::lock_guard lock(keptMutex);
    kept.append(s, static_cast<std::size_t>(n));
    return n;
  }
  return target ? target->sputn(s, n) : 0;
}

int ShutStream::Buffer::sync() { return open && target ? target->pubsync() : 0; }

namespace {

// Whether the recorded command line had --simulate (or --simulate=N).
bool recordedWithSimulation(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--simulate" || argument.starts_with("--simulate=")) return true;
  }
  return false;
}

// A command line without what gives the boards or records them, which a replay stands in for:
// --record and --replay with their files, --record-without-data, --simulate[=N] and
// --simulate-scenario with its file.
std::vector<std::string> commandOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--record" || a == "--replay" || a == "--simulate-scenario") {
      ++i;
      continue;
    }
    if (a.starts_with("--record=") || a.starts_with("--replay=") ||
        a.starts_with("--simulate-scenario=") || a == "--record-without-data" ||
        a == "--simulate" || a.starts_with("--simulate="))
      continue;
    command.push_back(a);
  }
  return command;
}

std::string quoted(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& word : command) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return "'" + printable(text) + "'";
}

// The sentence that says how the trace's recording differs from this run, or empty.
std::string recordedOtherwise(const trace::TraceHeader& header,
                              const std::vector<std::string>& arguments) {
  std::vector<std::string> differences;
  if (header.program != "hidfw-cli") differences.push_back("by " + printable(header.program));
  if (header.version != config::Version)
    differences.push_back("by version " + printable(header.version) + " (this is " +
                          config::Version + ")");
  const std::vector<std::string> recorded = commandOf(header.arguments);
  if (recorded != commandOf(arguments))
    differences.push_back("with " + quoted(recorded) + " (this run: " +
                          quoted(commandOf(arguments)) + ")");
  if (differences.empty()) return {};
  std::string text = "Note: the trace was recorded";
  for (const std::string& d : differences) text += " " + d;
  return text + "; the replay may differ from it where the program does otherwise.";
}

// The errors in what the program wrote after the call that differs, each without the program's
// name, in one sentence or more: "The image ... cannot be read." Empty when it said none.
std::string errorsSaid(const std::string& text) {
  constexpr std::string_view Prefix = "hidfw-cli: ";
  std::string errors;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.starts_with(Prefix)) {
      if (!errors.empty()) errors += ' ';
      errors += line.substr(Prefix.size());
    }
    start = end + 1;
  }
  return errors;
}

}  // namespace

std::unique_ptr<ReplayRun> ReplayRun::start(CliEnvironment& env, const std::string& path,
                                            bool imagesGiven,
                                            const std::vector<std::string>& arguments) {
  std::string error;
  std::unique_ptr<trace::SessionReplay> replay =
      trace::SessionReplay::open(pathFromUtf8(path), AcceptedDevices{}, trace::sha256Digest(),
                                 error);
  if (!replay) {
    Console(env.err, false)
        .error("The session trace " + printable(path) + " cannot be replayed: " +
               printable(error) + ".");
    return nullptr;
  }
  if (const std::string note = recordedOtherwise(replay->header(), arguments); !note.empty())
    Console(env.err, false).info(note);
  Backend simulation;
  if (!imagesGiven && recordedWithSimulation(replay->header().arguments)) {
    // Only its images are used: the boards are the trace's.
    simulation = env.simulatedBackend(1);
    if (!simulation.platform) {
      Console(env.err, false)
          .error(simulation.error.empty() ? "The simulation's images could not be made again."
                                          : simulation.error);
      return nullptr;
    }
  }
  return std::unique_ptr<ReplayRun>(new ReplayRun(env, std::move(replay), std::move(simulation)));
}

ReplayRun::ReplayRun(CliEnvironment& env, std::unique_ptr<trace::SessionReplay> replay,
                     Backend simulation)
    : m_outer(env),
      m_replay(std::move(replay)),
      m_simulation(std::move(simulation)),
      m_out(env.out),
      m_err(env.err) {
  // What the program says after the call that differs would be about a session that never was.
  m_replay->onDifference([this](const std::string&) {
    m_out.shut();
    m_err.shut();
  });
  const auto boards = [this] {
    // The folders the images come from are this computer's; only the boards are the trace's.
    Backend backend = m_outer.realBackend();
    if (m_simulation.platform) backend.imageFolders = m_simulation.imageFolders;
    backend.platform =
        std::shared_ptr<HidPlatform>(&m_replay->platform(), [](HidPlatform*) {});
    backend.error.clear();
    return backend;
  };
  // Everything as it is but the boards, the clock and the two streams.
  m_env = std::make_unique<CliEnvironment>(withClockAndStreams(env, m_replay->clock(), m_out, m_err));
  m_env->realBackend = boards;
  m_env->simulatedBackend = [boards](int) { return boards(); };
  // The recorded user's stop where the trace has it, or this one's.
  m_env->interruptRequested = [this] {
    return m_replay->stopRequested() || (m_outer.interruptRequested && m_outer.interruptRequested());
  };
  // Standard error being the journal (a replay run by a service) makes no journal entry either:
  // the boards replayed were never on this host.
  m_env->journal = nullptr;
  m_env->errIsJournal = false;
}

ExitCode ReplayRun::finish(ExitCode code) {
  const std::optional<std::string> difference = m_replay->finish();
  if (!difference) return code;
  m_out.flush();
  m_err.flush();
  // A failure of the program's own (an image it refused, say) is said after the close that ended
  // the board's session early, and tells the user why the run differs. After any other call that
  // differs, what the program said is about the failure the replay answered.
  const std::string said = m_replay->differedOnClose() ? errorsSaid(m_err.kept()) : std::string{};
  Console(m_outer.err, false)
      .error(printable(*difference) +
             (said.empty() ? std::string{} : " The program said: " + printable(said)));
  return ExitCode::Failure;
}

}  // namespace hidfw::cli
