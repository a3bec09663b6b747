// Adding files to the list: the Add dialog, drops, the list kept from the last run,
// and the check that the component accepts each file.
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>

#include "app/core/file_task.h"
#include "app/main_window.h"

namespace velmora::app {
namespace {

const QString kFileFilter = QStringLiteral(
    "All supported Media Format (*.avi *.divX *.div *.xvid *.mpeg *.mpg *.wmv *.asf *.rm *.rmvb *.dat *.mov *.swf);;"
    "AVI(*.avi);;DivX(*.divx *.div);;Xvid(*.xvid);;MPEG(*.mpeg *.mpg);;WMV(*.wmv);;ASF(*.asf);;"
    "Real Video(*.rm *.rmvb);;VCD Format(*.dat);;Quick Time Format(*.mov);;SWF(*.swf);;All Files(*)");

bool IsSupportedMedia(const QFileInfo& file) {
  static const QStringList kSuffixes = {"avi", "divx", "div", "xvid", "mpeg", "mpg", "wmv",
                                        "asf", "rm",   "rmvb", "dat", "mov",  "swf"};
  return kSuffixes.contains(file.suffix(), Qt::CaseInsensitive);
}

}  // namespace

void TForm1::BtnAddClick() {
  QStringList files = setup_.presenter->ChooseFiles(this, QStringLiteral("Choose Files to Convert"), kFileFilter);
  if (!files.isEmpty()) AddFiles(files);
}

void TForm1::AddFiles(const QStringList& files) {
  // The check sets each output, which needs the folder; without it every file would be
  // refused before the batch that creates it.
  QDir().mkpath(EdtOutputFolder->text());
  for (const QString& file : files) BuildFileTask(file, true);
  VEDAZ.ClearTasks();
}

int TForm1::BuildFileTask(const QString& fileName, bool addToList, QString* refusal) {
  core::FileTaskResult result = core::BuildFileTask(VEDAZ, fileName.toStdString(), CurrentTaskSettings());
  if (result.TaskIndex < 0) {
    QString message = QString::fromStdString(result.Message);
    if (refusal) *refusal = message;
    ShowMessage(message, QStringLiteral("Error"), MessageIcon::Information);
    return -1;
  }
  if (addToList) {
    const core::FileRow& r = result.Row;
    auto* item = new QTreeWidgetItem(Lvw);
    item->setText(colInput, QString::fromStdString(r.Caption));
    item->setText(colDuration, QString::fromStdString(r.Duration));
    item->setText(colType, QString::fromStdString(r.Type));
    item->setText(colOutput, QString::fromStdString(r.OutputBase));
    item->setText(colStatus, QString());
    item->setText(colPath, fileName);
  }
  return result.TaskIndex;
}

void TForm1::AddDroppedPaths(const QStringList& paths) {
  QStringList files;
  int skipped = 0;
  for (const QString& path : paths) {
    QFileInfo info(path);
    if (!info.isDir()) {
      files << path;
      continue;
    }
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
      QFileInfo file(it.next());
      if (IsSupportedMedia(file))
        found << file.filePath();
      else
        ++skipped;
    }
    // The iterator's order is the file system's; sorted, a folder adds like a dialog pick.
    found.sort(Qt::CaseInsensitive);
    files << found;
  }
  if (!files.isEmpty()) AddFiles(files);
  if (skipped > 0)
    ShowMessage(QStringLiteral("%1 file(s) in the dropped folders were skipped: not a supported media format.")
                    .arg(skipped),
                QStringLiteral("Information"), MessageIcon::Information);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (BtnAdd->isEnabled() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  if (!BtnAdd->isEnabled()) return;
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  AddDroppedPaths(paths);
}

void TForm1::RestoreFileList(const QStringList& files) {
  QStringList present, missing;
  for (const QString& file : files) (QFileInfo(file).isFile() ? present : missing) << file;
  if (!present.isEmpty()) AddFiles(present);
  if (!missing.isEmpty())
    ShowMessage(QStringLiteral("These files of the last list no longer exist and were removed from it:\n") +
                    missing.join(QLatin1Char('\n')),
                QStringLiteral("Information"), MessageIcon::Information);
}

}  // namespace velmora::app
