// Test entry: every test program gets a Qt application object, so tests need no
// set-up of their own. Widget test programs get a QApplication on the offscreen platform.
#include "foundation/platform/MainThreadDispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef SF_TEST_WIDGETS
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv) {
  // Tests find their fixtures through SF_TEST_DATA and never open a real display.
  setenv("SF_TEST_DATA", SF_TEST_DATA_DIR, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Dates are written the same whatever the machine's locale; tests of other locales
  // give their settings explicitly.
  setenv("LC_ALL", "C.UTF-8", 1);
  ::testing::InitGoogleTest(&argc, argv);
  TestApp app(argc, argv);
  MainThreadDispatcher::instance().attachReceiver();
  return RUN_ALL_TESTS();
}
