#include "cli/Session.h"

#include <algorithm>

#include "cli/Advice.h"
#include "cli/Text.h"
#include "update/PathText.h"

namespace hidfw::cli {
namespace {

// How long a wait sleeps before it looks at the stop flag again.
constexpr Clock::Duration SleepSlice = std::chrono::milliseconds(50);

}  // namespace

Session::Session(CliEnvironment& env, const CommonOptions& common)
    : m_env(env), m_common(common), m_console(env.err, common.quiet) {}

bool Session::start() {
  m_backend = m_common.simulate ? m_env.simulatedBackend() : m_env.realBackend();
  if (!m_backend.platform) {
    m_console.error(m_backend.error.empty() ? "The board access could not be set up."
                                            : m_backend.error);
    return false;
  }
  m_platform = m_backend.platform.get();
  if (m_common.verbosity > 0) {
    m_logger = std::make_unique<LoggingPlatform>(
        *m_backend.platform, m_env.clock,
        m_common.verbosity > 1 ? LoggingPlatform::Detail::EveryCall
                               : LoggingPlatform::Detail::Calls,
        [this](const std::string& line) { m_console.log(line); });
    m_platform = m_logger.get();
  }
  return true;
}

bool Session::interrupted() const {
  return m_env.interruptRequested && m_env.interruptRequested();
}

bool Session::sleepUntil(Clock::Duration at) {
  for (Clock::Duration now = m_env.clock.now(); now < at; now = m_env.clock.now()) {
    if (interrupted()) return false;
    m_env.clock.sleepFor(std::min(at - now, SleepSlice));
  }
  return !interrupted();
}

std::optional<BoardListing> Session::listBoards(Handles handles) {
  BoardListing listing = cli::listBoards(*m_platform, m_accepted, handles);
  if (listing.listResult.ok()) return listing;
  m_console.error("The HID interfaces cannot be listed: " + listing.listResult.describe() + ".",
                  listingFailedAdvice());
  return std::nullopt;
}

ImageChoice Session::images(const std::optional<std::string>& fixedImage) const {
  ImageChoice images{m_backend.imageFolders};
  if (fixedImage) images.fixedImage = pathFromUtf8(*fixedImage);
  return images;
}

void Session::summary(const ImageChoice& images) {
  if (m_backend.summary) m_console.info(printable(m_backend.summary(images)));
}

}  // namespace hidfw::cli
