// One QApplication for the whole run, on the offscreen platform, made before the first test.

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>

namespace {

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
    // Windows close in almost every test; none of that may end an event loop of a later one.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { m_app.reset(); }

 private:
  static inline char m_name[] = "hidfw_gui_tests";
  static inline char* m_argv[] = {m_name, nullptr};
  static inline int m_argc = 1;
  std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
