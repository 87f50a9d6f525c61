#include "cli/Session.h"

#include <algorithm>

#include "cli/Advice.h"
#include "cli/SessionTraceRun.h"
#include "cli/Text.h"
#include "update/PathText.h"
#include "update/RunJob.h"
#include "update/TraceHeader.h"

namespace hidfw::cli {
Session::Session(CliEnvironment& env, const CommonOptions& common)
    : m_env(env), m_common(common), m_console(env.err, common.quiet, env.errTerminalSize) {}

bool Session::start() {
  if (m_common.scenario)
    m_backend = *m_common.scenario;
  else
    m_backend =
        m_common.simulate ? m_env.simulatedBackend(*m_common.simulate) : m_env.realBackend();
  if (!m_backend.platform) {
    m_console.error(m_backend.error.empty() ? "The board access could not be set up."
                                            : m_backend.error);
    return false;
  }
  m_platform = m_backend.platform.get();
  if (m_common.record) {
    m_traceFile = std::make_unique<trace::TraceFile>(pathFromUtf8(*m_common.record));
    if (!m_traceFile->ok()) {
      m_console.error("The session cannot be recorded to " + printable(*m_common.record) + ": " +
                      m_traceFile->error() + ".");
      return false;
    }
    m_recorder = std::make_unique<trace::RecordingPlatform>(
        *m_platform, clock(),
        trace::headerFor("hidfw-cli", m_common.arguments, m_common.recordWithoutData, m_accepted),
        trace::sha256Digest(),
        [this](const std::string& line) {
          if (const std::optional<trace::TraceFile::Loss> loss = m_traceFile->writeLine(line))
            traceLost(*loss);
        });
    // A trace that cannot take even its first line is refused before any board is touched.
    if (!m_traceFile->linesWritten()) return false;
    m_platform = m_recorder.get();
  }
  if (m_common.verbosity > 0) {
    m_logger = std::make_unique<LoggingPlatform>(
        *m_platform, clock(),
        m_common.verbosity > 1 ? LoggingPlatform::Detail::EveryCall
                               : LoggingPlatform::Detail::Calls,
        [this](const std::string& line) { m_console.log(line); });
    m_platform = m_logger.get();
  }
  m_shared = std::make_unique<SharedPlatform>(*m_platform);
  m_platform = m_shared.get();
  return true;
}

// Said once, for the first line lost: the trace ends before it.
void Session::traceLost(const trace::TraceFile::Loss& loss) {
  const std::string path = printable(*m_common.record);
  if (loss.line == 1) {
    m_console.error("The session cannot be recorded to " + path + ": " + loss.error + ".");
    return;
  }
  m_console.error("The session trace " + path + " could not take line " +
                  std::to_string(loss.line) +
                  (loss.call.empty() ? std::string{} : " (a \"" + loss.call + "\" call)") + ": " +
                  loss.error + ". The trace ends before that line; the boards' jobs go on.");
}

bool Session::interrupted() const {
  const bool stop = m_env.interruptRequested && m_env.interruptRequested();
  // Where each thread saw it is where the replay of its trace stops.
  if (stop && m_recorder) m_recorder->stopSeen();
  return stop;
}

bool Session::sleepUntil(Clock::Duration at) {
  return hidfw::sleepUntil(clock(), at, [this] { return interrupted(); });
}

std::optional<BoardListing> Session::listBoards(Handles handles) {
  BoardListing listing = cli::listBoards(*m_platform, m_accepted, handles);
  const bool denied = std::any_of(
      listing.unopened.begin(), listing.unopened.end(),
      [](const ListedInterface& i) { return i.failure.error == ApiError::PermissionDenied; });
  if (denied && m_backend.access) listing.access = m_backend.access();
  if (listing.listResult.ok()) return listing;
  m_listingFailure = "The HID interfaces cannot be listed: " + listing.listResult.describe() + ".";
  m_console.error(m_listingFailure, listingFailedAdvice());
  return std::nullopt;
}

ImageChoice Session::images(const std::optional<std::string>& fixedImage) const {
  ImageChoice images{m_backend.imageFolders};
  if (fixedImage) images.fixedImage = pathFromUtf8(*fixedImage);
  return images;
}

void Session::summary(const ImageChoice& images) {
  if (!m_backend.summary) return;
  const std::string text = m_backend.summary(images);
  // Splits the text into one message per line: "a\nb" gives "a" and "b". The last line has no
  // newline after it, so its end is capped at the text's size, and the step past that ends the
  // loop.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    m_console.info(printable(text.substr(start, end - start)));
    start = end + 1;
  }
}

}  // namespace hidfw::cli
