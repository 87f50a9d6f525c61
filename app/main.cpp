// hidfw: the window. With --simulate it runs against a simulated board and sample images instead
// of real hardware; with --record it writes a session trace of every call to the board, and with
// --replay it answers them from one.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/StopSignals.h"
#include "app/ToolkitOptions.h"
#include "app/common/WindowTrace.h"
#include "app/frmMain.h"
#include "device/LoggingPlatform.h"
#include "hidfw/BuildConfig.h"
#include "os/AccessProbe.h"
#include "os/HidapiPlatform.h"
#include "sim/Simulation.h"
#include "update/Messages.h"
#include "update/PathText.h"

namespace {

// What the command line says beyond the toolkit's options.
struct WindowOptions {
  int verbosity = 0;
  // --exit-when-done, and a replay, which must end by itself: the window closes once the last
  // record has gone instead of showing the result.
  hidfw::WindowEnding ending = hidfw::WindowEnding::ShowResult;
  // Before a click, a board plugged in or unplugged is noticed; not in a recorded or replayed
  // session, whose calls must not hang on how long the user took to click.
  bool lookForBoards = true;
  bool simulated = false;  // the title says so
  hidfw::WindowTraceOptions trace;
};

void tell(const std::string& line) { std::cerr << "hidfw: " << line << '\n'; }

// The window over a board on a clock, logged with -v on standard error, as hidfw-cli does.
// Nothing the window does knows of that, nor of a recording or a replay.
hidfw::WindowRun windowOver(const hidfw::ImageChoice& images, const WindowOptions& options) {
  return [images, options](hidfw::HidPlatform& board, hidfw::Clock& on,
                           const hidfw::WindowTell& leaving) {
    hidfw::LoggingPlatform logged(board, on,
                                  options.verbosity > 1 ? hidfw::LoggingPlatform::Detail::EveryCall
                                                        : hidfw::LoggingPlatform::Detail::Calls,
                                  [](const std::string& line) { std::cerr << line << '\n'; });
    hidfw::frmMain window(options.verbosity > 0 ? logged : board, images, hidfw::AcceptedDevices{},
                          on, {}, [] { return hidfw::probeAccess(); });
    window.setEnding(options.ending);
    window.setLooking(options.lookForBoards);
    window.setSimulated(options.simulated);
    // SIGINT, SIGTERM and SIGHUP end the window as "Yes" to its question would.
    hidfw::StopSignals stopSignals;
    QObject::connect(&stopSignals, &hidfw::StopSignals::received, &window,
                     &hidfw::frmMain::requestEnd);
    window.Load();
    // The process lives as long as the window: the loop ends when it has closed.
    QApplication::exec();
    if (const QString advice = window.adviceOnLeaving(); !advice.isEmpty())
      leaving(advice.toStdString());
    return window.exitStatus();
  };
}

// The window over `platform` on `clock`, recorded with --record.
int runWindow(hidfw::HidPlatform& platform, const hidfw::ImageChoice& images, hidfw::Clock& clock,
              const WindowOptions& options) {
  return hidfw::runRecorded(platform, clock, options.trace, tell, windowOver(images, options));
}

// The window answered from the session trace that --replay names: the first call that differs
// from it ends the window at once, and the process exits 1 saying where.
int replayWindow(WindowOptions options) {
  options.ending = hidfw::WindowEnding::CloseWhenDone;
  options.lookForBoards = false;
  return hidfw::runReplayed(options.trace, tell, [] { QCoreApplication::exit(1); },
                            windowOver(hidfw::frmMain::installedImages(), options));
}

// The options of the session trace.
struct TraceOptions {
  QCommandLineOption record{
      QStringLiteral("record"),
      QCoreApplication::translate("main", hidfw::windowTraceHelp::Record), QStringLiteral("file")};
  QCommandLineOption recordWithoutData{
      QStringLiteral("record-without-data"),
      QCoreApplication::translate("main", hidfw::windowTraceHelp::RecordWithoutData)};
  QCommandLineOption replay{
      QStringLiteral("replay"),
      QCoreApplication::translate("main", hidfw::windowTraceHelp::Replay), QStringLiteral("file")};
};

void describeOptions(QCommandLineParser& parser, const QCommandLineOption& simulate,
                     const QCommandLineOption& scenario, const TraceOptions& trace) {
  parser.setApplicationDescription(QCoreApplication::translate(
      "main", "Updates the firmware of a USB HID controller board."));
  parser.addHelpOption();
  // -V/--version and -v/--verbose mean what they mean to hidfw-cli.
  parser.addOptions(
      {QCommandLineOption({QStringLiteral("V"), QStringLiteral("version")},
                          QCoreApplication::translate("main", "Show the version and exit.")),
       QCommandLineOption(
           {QStringLiteral("v"), QStringLiteral("verbose")},
           QCoreApplication::translate("main",
                                       "Log every platform call and its result, timestamped, on "
                                       "standard error (-v: all but the single reports of a "
                                       "transfer, -vv: every call)."))});
  parser.addOption(QCommandLineOption(
      QStringLiteral("image"),
      QCoreApplication::translate("main", hidfw::windowFlowHelp::Image),
      QStringLiteral("file")));
  parser.addOption(QCommandLineOption(
      QStringLiteral("exit-when-done"),
      QCoreApplication::translate("main", hidfw::windowFlowHelp::ExitWhenDone)));
  parser.addOptions({simulate, scenario});
  parser.addOptions({trace.record, trace.recordWithoutData, trace.replay});
}

// `text` with control characters written as \xNN, so that an argument cannot forge a line.
std::string visible(const QString& text) {
  QString shown;
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control)
      shown += QStringLiteral("\\x") +
               QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
    else
      shown += c;
  }
  return shown.toStdString();
}

// Once the toolkit's own options are left out: what is left must be ours.
int usageProblem(QCommandLineParser& parser, const QStringList& arguments) {
  std::string problem;
  if (!parser.parse(arguments))
    problem = visible(parser.errorText());
  else if (!parser.positionalArguments().isEmpty())
    problem = "unexpected argument \"" + visible(parser.positionalArguments().front()) +
              "\": hidfw takes only options";
  if (problem.empty()) return hidfw::WindowExit::Ok;
  std::cerr << "hidfw: " << problem << "\nRun \"hidfw --help\" for the options.\n";
  return hidfw::WindowExit::UsageError;
}

// Before the toolkit starts, which aborts the process when no window system can be reached.
bool displayReachable(int argc, char* argv[]) {
  const std::optional<std::string> missing =
      hidfw::missingDisplay(argc, argv, [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
      });
  if (!missing) return true;
  std::cerr << "hidfw: the window needs a display, and there is none (" << *missing << ").\n"
            << "Run it in a desktop session; to update without a window, use hidfw-cli; to run "
               "the window without showing it, add \"-platform offscreen\".\n";
  return false;
}

// What the command line says of the session trace.
hidfw::WindowTraceOptions traceOptions(const QCommandLineParser& parser, const TraceOptions& trace,
                                       int argc, char* argv[]) {
  hidfw::WindowTraceOptions options;
  if (parser.isSet(trace.record)) options.record = parser.value(trace.record).toStdString();
  options.recordWithoutData = parser.isSet(trace.recordWithoutData);
  if (parser.isSet(trace.replay)) options.replay = parser.value(trace.replay).toStdString();
  for (int i = 1; i < argc; ++i) options.arguments.push_back(argv[i]);
  return options;
}

// How often -v was given (-vv counts twice).
int verbosity(const QCommandLineParser& parser) {
  const QStringList names = parser.optionNames();
  return static_cast<int>(names.count(QStringLiteral("v")) +
                          names.count(QStringLiteral("verbose")));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("hidfw"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(hidfw::config::Version));
  const QCommandLineOption simulate(
      QStringLiteral("simulate"),
      QCoreApplication::translate(
          "main", "Use a simulated board and sample images instead of real hardware."));
  const QCommandLineOption scenarioOption(
      QStringLiteral("simulate-scenario"),
      QCoreApplication::translate(
          "main", "Use the simulated boards that the scenario file (JSON) describes, and what "
                  "happens to them while the window runs, instead of real hardware."),
      QStringLiteral("file"));
  const TraceOptions trace;

  // The command line is checked before the window system is touched, so that a usage error,
  // --help and --version come out without a display; Qt's own options are left to Qt.
  QCommandLineParser parser;
  describeOptions(parser, simulate, scenarioOption, trace);
  std::optional<hidfw::sim::Scenario> scenario;
  {
    QStringList arguments;
    for (const std::string& argument : hidfw::withoutToolkitOptions(argc, argv))
      arguments << QString::fromLocal8Bit(argument.c_str());
    if (const int status = usageProblem(parser, arguments); status != hidfw::WindowExit::Ok)
      return status;
    const bool simulated = parser.isSet(simulate) || parser.isSet(scenarioOption);
    std::string problem =
        hidfw::windowTraceProblem(traceOptions(parser, trace, argc, argv), simulated);
    if (problem.empty() && parser.isSet(simulate) && parser.isSet(scenarioOption))
      problem = "--simulate and --simulate-scenario are two simulations: give one of them";
    if (!problem.empty()) {
      std::cerr << "hidfw: " << problem << "\nRun \"hidfw --help\" for the options.\n";
      return hidfw::WindowExit::UsageError;
    }
    // A bad scenario file is a usage error before the window system is touched.
    if (parser.isSet(scenarioOption)) {
      const std::string file = parser.value(scenarioOption).toStdString();
      scenario = hidfw::sim::readScenario(hidfw::pathFromUtf8(file), problem);
      if (!scenario) {
        std::cerr << "hidfw: " << problem << '\n';
        return hidfw::WindowExit::UsageError;
      }
    }
  }
  if (parser.isSet(QStringLiteral("help"))) {
    // Without an application object the parser cannot know the program's name.
    std::cout << parser.helpText()
                     .replace(QStringLiteral("<executable_name>"), QStringLiteral("hidfw"))
                     .toStdString();
    return hidfw::WindowExit::Ok;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    std::cout << "hidfw " << hidfw::config::Version << '\n';
    return hidfw::WindowExit::Ok;
  }
  if (!displayReachable(argc, argv)) return hidfw::WindowExit::CannotStart;

  QApplication app(argc, argv);
  WindowOptions options;
  options.verbosity = verbosity(parser);
  if (parser.isSet(QStringLiteral("exit-when-done")))
    options.ending = hidfw::WindowEnding::CloseWhenDone;
  options.trace = traceOptions(parser, trace, argc, argv);
  options.lookForBoards = !options.trace.record;
  if (options.trace.replay) return replayWindow(options);
  options.simulated = parser.isSet(simulate) || scenario.has_value();

  // --image names the one file every board is sent.
  const auto chosen = [&parser](hidfw::ImageChoice images) {
    if (parser.isSet(QStringLiteral("image")))
      images.fixedImage = hidfw::pathFromUtf8(parser.value(QStringLiteral("image")).toStdString());
    return images;
  };
  hidfw::SteadyClock clock;
  if (parser.isSet(simulate) || scenario) {
    const auto simulation = scenario ? std::make_unique<hidfw::sim::Simulation>(*scenario)
                                     : std::make_unique<hidfw::sim::Simulation>();
    if (!simulation->imageFiles().ok()) {
      std::cerr << "hidfw: " << hidfw::sampleImagesFailedText(simulation->imageFiles().error())
                << '\n';
      return hidfw::WindowExit::CannotStart;
    }
    const int status =
        runWindow(simulation->platform(), chosen(simulation->images()), clock, options);
    std::cerr << simulation->summary() << '\n';
    std::string error;
    if (!simulation->writeReceived(error)) std::cerr << "hidfw: " << error << '\n';
    return status;
  }

  const std::unique_ptr<hidfw::HidPlatform> platform = hidfw::makeHidapiPlatform();
  if (!platform) {
    std::cerr << "hidfw: " << hidfw::hidLibraryFailedText() << '\n';
    return hidfw::WindowExit::CannotStart;
  }
  return runWindow(*platform, chosen(hidfw::frmMain::installedImages()), clock, options);
}
