#pragma once

// The window under test on a simulated board with a manual clock, images in a private folder, and
// message boxes that are recorded instead of shown. The test plays the program's event loop from
// the top of the stack (runFlow), moving the manual clock on to the window's wake time.

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/frmMain.h"
#include "device/Clock.h"
#include "sim/SampleImages.h"
#include "sim/SimulatedPlatform.h"
#include "update/FirmwareImage.h"

namespace hidfw::testing {

struct ShownMessage {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

class TestWindow final : public frmMain {
 public:
  using frmMain::frmMain;

  std::vector<ShownMessage> messages;
  std::vector<QString> questions;
  bool stopAnswer = true;
  // When set, the question is put in the window's own message box instead of being answered
  // with stopAnswer, and this runs once the box is up.
  std::function<void()> whileAsking;
  // True while the window is inside one step of its job.
  bool stepping = false;
  // Every watchDevices() call: on at an upgrade's start, off at its end. No thread watches here;
  // a test gives the notices itself (devicesChanged), on its manual clock.
  std::vector<bool> watching;
  using frmMain::devicesChanged;

 protected:
  void watchDevices(bool on) override { watching.push_back(on); }
  // Every message is dismissed at once.
  void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text,
                   std::function<void()> onDismissed) override {
    messages.push_back({icon, title, text});
    if (onDismissed) onDismissed();
  }
  void askToStop(const QString& title, const QString& text) override {
    questions.push_back(text);
    if (!whileAsking) {
      answerStop(stopAnswer);
      return;
    }
    frmMain::askToStop(title, text);
    QTimer::singleShot(0, this, whileAsking);
  }
  Step advance(UpdateJob& job) override {
    stepping = true;
    const Step step = frmMain::advance(job);
    stepping = false;
    return step;
  }
};

class WindowTest : public ::testing::Test {
 public:
  WindowTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hidfw-gui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    m_folder = pattern;
  }
  ~WindowTest() override {
    window.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  // Waits in the upgrade are short, so that a run against the manual clock takes no real time
  // to speak of.
  static UpgradeOptions quickOptions() {
    UpgradeOptions options;
    options.pollInterval = std::chrono::milliseconds(1);
    options.waitTimeout = std::chrono::milliseconds(200);
    return options;
  }

  // A board that leaves the bus as soon as it is told to restart, and is back soon after.
  sim::SimulatedBoard& addBoard(sim::BoardConfig config = {}) {
    config.leaveDelay = Clock::Duration::zero();
    config.returnDelay = std::chrono::milliseconds(20);
    return platform.addBoard(std::move(config));
  }

  // An image of `records` whole records under `name` in the images folder; returns its bytes.
  std::vector<std::uint8_t> writeImage(std::size_t records, const char* name = PrimaryImageName) {
    const std::vector<std::uint8_t> bytes = sim::sampleImageBytes(records, 0x5A);
    std::ofstream out(m_folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  TestWindow& load(UpgradeOptions options = quickOptions()) {
    window = std::make_unique<TestWindow>(platform, ImageChoice{m_folder, {}}, AcceptedDevices{},
                                          clock, std::move(options), [this] { return access; });
    window->setEnding(ending);
    window->setLooking(looking);
    window->Load();
    return *window;
  }

  // Plays the program's event loop until the window has no flow running: handles what is
  // pending, and whenever the window waits for a time, moves the manual clock on to it (the
  // window's real timer then runs out within the quick options' interval).
  void runFlow() {
    for (std::size_t turn = 0; window->flowRunning(); ++turn) {
      ASSERT_LT(turn, 10'000'000u) << "the flow never ended";
      if (const std::optional<Clock::Duration> wake = window->wakeTime(); wake && *wake > clock.now())
        clock.advance(*wake - clock.now());
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
  }

  template <typename T = QWidget>
  T* child(const char* name) const {
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QString text(const char* labelName) const { return child<QLabel>(labelName)->text(); }
  QPushButton* button(const char* name) const { return child<QPushButton>(name); }

  std::size_t calls(sim::CallKind kind) const { return platform.callCount(kind); }
  const std::filesystem::path& folder() const { return m_folder; }

  ManualClock clock;
  AccessFacts access;  // what the system says about who may open the boards
  // How the window ends a flow: the ending of --exit-when-done unless a test says otherwise.
  WindowEnding ending = WindowEnding::CloseWhenDone;
  // Whether the window looks for a board plugged in or unplugged before a click: not unless a
  // test says so.
  bool looking = false;
  sim::SimulatedPlatform platform{clock};
  std::unique_ptr<TestWindow> window;

 private:
  std::filesystem::path m_folder;
};

}  // namespace hidfw::testing
