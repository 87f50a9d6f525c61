// hidfw: the window. With --simulate it runs against a simulated board and sample images instead
// of real hardware.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <iostream>
#include <memory>

#include "app/frmMain.h"
#include "device/HidapiPlatform.h"
#include "hidfw/BuildConfig.h"
#include "sim/Simulation.h"
#include "update/ProgramFolder.h"

namespace {

int runWindow(hidfw::HidPlatform& platform, const hidfw::ImageChoice& images) {
  hidfw::SteadyClock clock;
  hidfw::frmMain window(platform, images, hidfw::AcceptedDevices{}, clock);
  window.Load();
  // The process lives as long as the window: the loop ends when it has closed.
  return QApplication::exec();
}

void describeOptions(QCommandLineParser& parser, const QCommandLineOption& simulate) {
  parser.setApplicationDescription(QCoreApplication::translate(
      "main", "Updates the firmware of a USB HID controller board."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(simulate);
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication::setApplicationName(QStringLiteral("hidfw"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(hidfw::config::Version));
  const QCommandLineOption simulate(
      QStringLiteral("simulate"),
      QCoreApplication::translate(
          "main", "Use a simulated board and sample images instead of real hardware."));

  // --help and --version are answered before the window system is touched, so that they work
  // without a display. Errors wait for the full parse, after the toolkit has taken its options.
  {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser early;
    describeOptions(early, simulate);
    if (early.parse(arguments)) {
      if (early.isSet(QStringLiteral("help"))) {
        // Without an application object the parser cannot know the program's name.
        std::cout << early.helpText()
                         .replace(QStringLiteral("<executable_name>"), QStringLiteral("hidfw"))
                         .toStdString();
        return 0;
      }
      if (early.isSet(QStringLiteral("version"))) {
        std::cout << "hidfw " << hidfw::config::Version << '\n';
        return 0;
      }
    }
  }

  QApplication app(argc, argv);
  QCommandLineParser parser;
  describeOptions(parser, simulate);
  parser.process(app);

  if (parser.isSet(simulate)) {
    hidfw::sim::Simulation simulation;
    if (!simulation.imageFiles().ok()) {
      std::cerr << "hidfw: cannot write the sample images: " << simulation.imageFiles().error()
                << '\n';
      return 1;
    }
    const int status = runWindow(simulation.platform(), simulation.images());
    std::cerr << simulation.summary() << '\n';
    return status;
  }

  const std::unique_ptr<hidfw::HidPlatform> platform = hidfw::makeHidapiPlatform();
  if (!platform) {
    std::cerr << "hidfw: the HID library could not be started\n";
    return 1;
  }
  return runWindow(*platform, hidfw::ImageChoice{hidfw::programFolder(), {}});
}
