// The main of the Qt test programs: a fresh, empty HOME as in every test program, the offscreen
// platform, and the one QApplication the tests share.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "base/testing/temporary_folder.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tessel::testing::TemporaryFolder home;
  ::setenv("HOME", home.path().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
