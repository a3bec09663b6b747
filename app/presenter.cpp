#include "app/presenter.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora::app {

void QtPresenter::ShowMessage(QWidget* owner, const QString& text, const QString& caption, MessageIcon icon) {
  QMessageBox::Icon boxIcon = icon == MessageIcon::Information ? QMessageBox::Information
                              : icon == MessageIcon::Warning   ? QMessageBox::Warning
                                                               : QMessageBox::Critical;
  QMessageBox box(boxIcon, caption, text, QMessageBox::Ok, owner);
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

}  // namespace velmora::app
