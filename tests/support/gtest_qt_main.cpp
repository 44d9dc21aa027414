// GoogleTest entry point with a QApplication, so tests can run the event loop and use widgets headless.
#include <gtest/gtest.h>

#include <QApplication>

#include "headless_env.h"

int main(int argc, char** argv) {
  test_support::prepareHeadlessEnvironment();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
