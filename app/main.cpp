// velmora: the window program.
#include <QDir>
#include <QFileInfo>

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
  velmora::app::VelmoraApplication app(argc, argv);
  QApplication::setApplicationName(velmora::app::kAppTitle);
  QApplication::setApplicationDisplayName(velmora::app::kAppTitle);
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
