#include "cli/SessionTraceRun.h"

#include "cli/Console.h"
#include "cli/Text.h"
#include "update/PathText.h"
#include "update/TraceHeader.h"

namespace hidfw::cli {

ShutStream::ShutStream(std::ostream& target) : std::ostream(nullptr), m_buffer(target.rdbuf()) {
  rdbuf(&m_buffer);
  if (!target.good()) setstate(target.rdstate());
}

ShutStream::Buffer::int_type ShutStream::Buffer::overflow(int_type c) {
  if (!open || traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return target ? target->sputc(traits_type::to_char_type(c)) : traits_type::eof();
}

std::streamsize ShutStream::Buffer::xsputn(const char* s, std::streamsize n) {
  if (!open) return n;
  return target ? target->sputn(s, n) : 0;
}

int ShutStream::Buffer::sync() { return open && target ? target->pubsync() : 0; }

std::unique_ptr<ReplayRun> ReplayRun::start(CliEnvironment& env, const std::string& path) {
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
  return std::unique_ptr<ReplayRun>(new ReplayRun(env, std::move(replay)));
}

ReplayRun::ReplayRun(CliEnvironment& env, std::unique_ptr<trace::SessionReplay> replay)
    : m_outer(env), m_replay(std::move(replay)), m_out(env.out), m_err(env.err) {
  // What the program says after the call that differs would be about a session that never was.
  m_replay->onDifference([this](const std::string&) {
    m_out.shut();
    m_err.shut();
  });
  const auto boards = [this] {
    // The folders the images come from are this computer's; only the boards are the trace's.
    Backend backend = m_outer.realBackend();
    backend.platform =
        std::shared_ptr<HidPlatform>(&m_replay->platform(), [](HidPlatform*) {});
    backend.error.clear();
    return backend;
  };
  // Everything as it is but the boards, the clock and the two streams.
  m_env = std::make_unique<CliEnvironment>(CliEnvironment{
      .realBackend = boards,
      .simulatedBackend = [boards](int) { return boards(); },
      .clock = m_replay->clock(),
      .out = m_out,
      .err = m_err,
      .errIsTerminal = env.errIsTerminal,
      .errTerminalSize = env.errTerminalSize,
      .interruptRequested = env.interruptRequested,
      .pollInterval = env.pollInterval,
      .outColumns = env.outColumns,
      .journal = env.journal,
      .errIsJournal = env.errIsJournal,
      .stationKept = env.stationKept,
  });
}

ExitCode ReplayRun::finish(ExitCode code) {
  const std::optional<std::string> difference = m_replay->finish();
  if (!difference) return code;
  m_out.flush();
  m_err.flush();
  Console(m_outer.err, false).error(printable(*difference));
  return ExitCode::Failure;
}

}  // namespace hidfw::cli
