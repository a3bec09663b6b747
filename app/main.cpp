// velmora: the window program.
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "app/error_display.h"
#include "app/main_window.h"
#include "app/presenter.h"
#include "app/services.h"
#include "app/settings.h"
#include "medialib/loader.h"

namespace {

// Beside the program in the build tree, under share/ once installed.
QString HelpPage() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const QString& candidate :
       {dir + QStringLiteral("/help/index.html"), dir + QStringLiteral("/../share/velmora/help/index.html")})
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
  return dir + QStringLiteral("/help/index.html");
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any display is needed.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("velmora %s (converter %s)\n", velmora::app::kAppVersion,
                  velmora::TCustomAVConverter::Version().c_str());
      return 0;
    }
  velmora::app::VelmoraApplication app(argc, argv);
  QApplication::setApplicationName(velmora::app::kAppTitle);
  QApplication::setApplicationDisplayName(velmora::app::kAppTitle);
  QApplication::setApplicationVersion(QString::fromLatin1(velmora::app::kAppVersion));
  QApplication::setDesktopFileName(QStringLiteral("velmora"));

  velmora::app::QtPresenter presenter;
  std::unique_ptr<velmora::app::ShutdownService> shutdown = velmora::app::MakeLogindShutdownService();
  velmora::app::WindowSetup setup;
  setup.presenter = &presenter;
  setup.shutdown = shutdown.get();
  setup.libraryFolder = QString::fromStdString(velmora::medialib::DefaultLibraryFolder());
  setup.settingsPath = velmora::app::SettingsFilePath();
  setup.helpPage = HelpPage();

  velmora::app::TForm1 window(setup);
  if (!window.LibrariesLoaded()) return 1;
  window.show();
  return app.exec();
}
