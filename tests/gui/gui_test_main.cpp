// The window tests need an application object and must never see the user's own
// settings file or a display.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cstdlib>

#include "app/error_display.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QTemporaryDir config, runtime;
  setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
  // Without one Qt makes runtime-<user> in the temporary folder and leaves it there.
  setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  velmora::app::VelmoraApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
