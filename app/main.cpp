// hidfw: the window. With --simulate it runs against a simulated board and sample images instead
// of real hardware.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/DisplayCheck.h"
#include "app/ExitStatus.h"
#include "app/StopSignals.h"
#include "app/ToolkitOptions.h"
#include "app/frmMain.h"
#include "device/HidapiPlatform.h"
#include "device/LoggingPlatform.h"
#include "hidfw/BuildConfig.h"
#include "sim/Simulation.h"
#include "update/AccessProbe.h"

namespace {

// With -v the window logs every platform call on standard error, as hidfw-cli does.
int runWindow(hidfw::HidPlatform& platform, const hidfw::ImageChoice& images, int verbosity) {
  hidfw::SteadyClock clock;
  hidfw::LoggingPlatform logged(platform, clock,
                                verbosity > 1 ? hidfw::LoggingPlatform::Detail::EveryCall
                                              : hidfw::LoggingPlatform::Detail::Calls,
                                [](const std::string& line) { std::cerr << line << '\n'; });
  hidfw::frmMain window(verbosity > 0 ? logged : platform, images, hidfw::AcceptedDevices{}, clock,
                        {}, [] { return hidfw::probeAccess(); });
  // SIGINT, SIGTERM and SIGHUP end the window as "Yes" to its question would.
  hidfw::StopSignals stopSignals;
  QObject::connect(&stopSignals, &hidfw::StopSignals::received, &window,
                   &hidfw::frmMain::requestEnd);
  window.Load();
  // The process lives as long as the window: the loop ends when it has closed.
  QApplication::exec();
  if (const QString advice = window.adviceOnLeaving(); !advice.isEmpty())
    std::cerr << "hidfw: " << advice.toStdString() << '\n';
  return window.exitStatus();
}

void describeOptions(QCommandLineParser& parser, const QCommandLineOption& simulate) {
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
  parser.addOption(simulate);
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

  // The command line is checked before the window system is touched, so that a usage error,
  // --help and --version come out without a display; Qt's own options are left to Qt.
  QCommandLineParser parser;
  describeOptions(parser, simulate);
  {
    QStringList arguments;
    for (const std::string& argument : hidfw::withoutToolkitOptions(argc, argv))
      arguments << QString::fromLocal8Bit(argument.c_str());
    if (const int status = usageProblem(parser, arguments); status != hidfw::WindowExit::Ok)
      return status;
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
  if (parser.isSet(simulate)) {
    hidfw::sim::Simulation simulation;
    if (!simulation.imageFiles().ok()) {
      std::cerr << "hidfw: cannot write the sample images: " << simulation.imageFiles().error()
                << '\n';
      return hidfw::WindowExit::CannotStart;
    }
    const int status = runWindow(simulation.platform(), simulation.images(), verbosity(parser));
    std::cerr << simulation.summary() << '\n';
    return status;
  }

  const std::unique_ptr<hidfw::HidPlatform> platform = hidfw::makeHidapiPlatform();
  if (!platform) {
    std::cerr << "hidfw: the HID library could not be started\n";
    return hidfw::WindowExit::CannotStart;
  }
  return runWindow(*platform, hidfw::frmMain::installedImages(), verbosity(parser));
}
