// velmora: the window program.
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/error_display.h"
#include "app/main_window.h"
#include "app/presenter.h"
#include "app/program_arguments.h"
#include "app/services.h"
#include "app/settings.h"
#include "converter/av_converter.h"

namespace {

// Beside the program in the build tree, under share/ once installed.
QString HelpPage() {
  const QString dir = QCoreApplication::applicationDirPath();
  for (const QString& candidate :
       {dir + QStringLiteral("/help/index.html"), dir + QStringLiteral("/../share/velmora/help/index.html")})
    if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
  return dir + QStringLiteral("/help/index.html");
}

// Testing aid: with VELMORA_AUTOSTART=1 the window converts its list (the restored one
// and the command line's files) once it is shown, prints one line per row
// ("STATUS<TAB>INPUT<TAB>OUTPUT") and quits, with status 0 when there were rows and every
// one completed. Messages and notifications go to standard error instead of modal boxes
// and the desktop, and the machine is never powered off nor kept awake.
class UnattendedPresenter : public velmora::app::QtPresenter {
 public:
  void ShowMessage(QWidget*, const QString& text, const QString& caption, velmora::app::MessageIcon) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
  }
  void ShowReport(QWidget* owner, const QString& text, const QString& details, const QString& caption,
                  velmora::app::MessageIcon icon) override {
    ShowMessage(owner, text + QLatin1Char('\n') + details, caption, icon);
  }
  QStringList ChooseFiles(QWidget*, const QString&, const QString&) override { return {}; }
  QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
  void RunModal(QDialog&) override {}
  bool OpenUrl(const QUrl&) override { return false; }
  void Notify(const QString& title, const QString& body) override {
    std::fprintf(stderr, "notification: %s: %s\n", qPrintable(title), qPrintable(body));
  }
};

class NoShutdown : public velmora::app::ShutdownService {
 public:
  QString PowerOff() override { return QStringLiteral("not while VELMORA_AUTOSTART is set"); }
  bool InhibitSleep(const QString&) override { return false; }
  void ReleaseSleep() override {}
};

// Starts the batch now and, once it has ended, reports the rows and closes the window
// (which saves the settings as a user's close does). The exit status goes to *status.
void ConvertAndQuit(velmora::app::TForm1& window, int* status) {
  window.BtnStartClick();
  auto* poll = new QTimer(&window);
  QObject::connect(poll, &QTimer::timeout, &window, [&window, poll, status] {
    if (window.Running()) return;
    poll->stop();
    // An empty list converted nothing: not a success.
    *status = window.Lvw->topLevelItemCount() > 0 ? 0 : 1;
    for (int row = 0; row < window.Lvw->topLevelItemCount(); ++row) {
      const QTreeWidgetItem* item = window.Lvw->topLevelItem(row);
      const QString state = item->text(velmora::app::colStatus).trimmed();
      if (velmora::app::RowState(item) != velmora::core::TaskState::Completed) *status = 1;
      std::printf("%s\t%s\t%s\n", qPrintable(state), qPrintable(item->text(velmora::app::colPath)),
                  qPrintable(item->data(velmora::app::colOutput, velmora::app::kOutputPathRole).toString()));
    }
    std::fflush(stdout);
    window.close();
  });
  poll->start(50);
}

// The window on the stored settings plus the files of the command line, until it closes.
int RunWindow(const QStringList& startFiles, QApplication& app) {
  const char* autostartVar = std::getenv("VELMORA_AUTOSTART");
  const bool autostart = autostartVar && std::strcmp(autostartVar, "1") == 0;
  velmora::app::QtPresenter interactive;
  UnattendedPresenter unattended;
  velmora::app::Presenter& presenter = autostart ? static_cast<velmora::app::Presenter&>(unattended) : interactive;
  std::unique_ptr<velmora::app::ShutdownService> shutdown =
      autostart ? std::make_unique<NoShutdown>() : velmora::app::MakeLogindShutdownService();
  velmora::app::WindowSetup setup;
  setup.presenter = &presenter;
  setup.shutdown = shutdown.get();
  setup.libraryFolder = QString::fromStdString(velmora::TCustomAVConverter::DefaultLibraryFolder());
  setup.settingsPath = velmora::app::SettingsFilePath();
  setup.helpPage = HelpPage();
  setup.startFiles = startFiles;

  velmora::app::TForm1 window(setup);
  if (!window.LibrariesLoaded()) return 1;
  window.show();
  int autostartStatus = -1;
  if (autostart) QTimer::singleShot(0, &window, [&] { ConvertAndQuit(window, &autostartStatus); });
  const int status = app.exec();
  return autostartStatus >= 0 ? autostartStatus : status;
}

}  // namespace

int main(int argc, char** argv) {
  velmora::app::SplitArguments split = velmora::app::SplitCommandLine(argc, argv);
  // Answered before any display is needed.
  if (split.Version) {
    std::printf("velmora %s (converter %s)\n", velmora::app::kAppVersion,
                velmora::TCustomAVConverter::Version().c_str());
    return 0;
  }
  if (split.Help) {
    std::fputs(velmora::app::kUsage, stdout);
    return 0;
  }
  // QApplication takes its own options out of these; it keeps both for its lifetime.
  int qtArgc = static_cast<int>(split.ForQt.size()) - 1;
  velmora::app::VelmoraApplication app(qtArgc, split.ForQt.data());
  const velmora::app::StartFiles start =
      velmora::app::FilesFromArguments(qtArgc, split.ForQt.data(), split.AfterDashes, QDir::currentPath());
  if (!start.UnknownOption.isEmpty()) {
    std::fprintf(stderr, "velmora: unknown option %s\n%s", qPrintable(start.UnknownOption), velmora::app::kUsage);
    return 2;
  }
  QApplication::setApplicationName(velmora::app::kAppTitle);
  QApplication::setApplicationDisplayName(velmora::app::kAppTitle);
  QApplication::setApplicationVersion(QString::fromLatin1(velmora::app::kAppVersion));
  QApplication::setDesktopFileName(QStringLiteral("velmora"));
  return RunWindow(start.Files, app);
}
