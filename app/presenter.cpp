#include "app/presenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QAbstractButton>
#include <QMessageBox>

namespace velmora::app {

namespace {

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  return icon == MessageIcon::Information ? QMessageBox::Information
         : icon == MessageIcon::Warning   ? QMessageBox::Warning
                                          : QMessageBox::Critical;
}

}  // namespace

void QtPresenter::ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) {
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Ok, owner);
  box.exec();
}

void QtPresenter::ShowReport(QWidget* owner, const QString& text, const QString& details, const QString& caption,
                             MessageIcon icon) {
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::Ok, owner);
  box.setDetailedText(details);
  // The list is the point of the message: open it instead of hiding it behind a button.
  for (QAbstractButton* button : box.buttons())
    if (box.buttonRole(button) == QMessageBox::ActionRole) {
      button->click();
      break;
    }
  box.exec();
}

QStringList QtPresenter::ChooseFiles(QWidget* owner, const QString& title, const QString& filter) {
  QFileDialog dialog(owner, title, QString(), filter);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // "MOVIE.AVI" must match "*.avi" as it did on the system the lists were made for.
  // Qt's own dialog matches without regard to case; native ones may not.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
  dialog.setSupportedSchemes({QStringLiteral("file")});
  QStringList filters = filter.split(QStringLiteral(";;"));
  dialog.setNameFilters(filters);
  dialog.selectNameFilter(filters.value(0));
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString QtPresenter::ChooseFolder(QWidget* owner, const QString& prompt, const QString& start) {
  return QFileDialog::getExistingDirectory(owner, prompt, start, QFileDialog::ShowDirsOnly);
}

void QtPresenter::RunModal(QDialog& dialog) { dialog.exec(); }

bool QtPresenter::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void QtPresenter::Notify(const QString& title, const QString& body) {
  // The freedesktop notification service on the session bus; no bus or no service
  // simply means no notification. Sent without waiting for a reply.
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call << QStringLiteral("Velmora") << 0u << QStringLiteral("velmora") << title << body << QStringList()
       << QVariantMap() << -1;
  bus.send(call);
}

}  // namespace velmora::app
