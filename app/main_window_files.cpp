// Adding files to the list: the Add dialog, drops, the list kept from the last run, the
// files of the command line, and the check that the component accepts each file.
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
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

// The files that paths of a drop or of the command line stand for: a file as it is, a
// folder's supported media files (subfolders too). *skipped counts the folders' others.
QStringList FilesOfPaths(const QStringList& paths, int* skipped) {
  QStringList files;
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
        ++*skipped;
    }
    // The iterator's order is the file system's; sorted, a folder adds like a dialog pick.
    found.sort(Qt::CaseInsensitive);
    files << found;
  }
  return files;
}

QString SkippedNote(int skipped, const QString& where) {
  if (skipped == 0) return {};
  return QStringLiteral("%1 file(s) in the %2 were skipped: not a supported media format.").arg(skipped).arg(where);
}

}  // namespace

void TForm1::BtnAddClick() {
  QStringList files = setup_.presenter->ChooseFiles(this, QStringLiteral("Choose Files to Convert"), kFileFilter);
  if (!files.isEmpty()) AddFiles(files);
}

void TForm1::AddFiles(const QStringList& files) { ReportAddProblems(AddFilesQuietly(files), files.size()); }

QStringList TForm1::AddFilesQuietly(const QStringList& files) {
  QStringList problems;
  for (const QString& file : files) {
    const core::FileTaskResult result = BuildFileTask(file);
    if (result.TaskIndex < 0)
      problems << QString::fromStdString(result.Message);
    else
      AddRow(file, result);
  }
  // The tasks only reserved each other's output names; the batch builds its own.
  VEDAZ.ClearTasks();
  return problems;
}

void TForm1::ReportAddProblems(const QStringList& problems, int attempted, const QString& note) {
  if (problems.isEmpty()) {
    if (!note.isEmpty()) ShowMessage(note, QStringLiteral("Information"), MessageIcon::Information);
    return;
  }
  QString summary = problems.size() == attempted
                        ? QStringLiteral("None of the %1 files could be added to the list.").arg(attempted)
                        : QStringLiteral("%1 of the %2 files could not be added to the list.")
                              .arg(problems.size())
                              .arg(attempted);
  ShowProblems(problems, summary, note);
}

void TForm1::ShowProblems(const QStringList& problems, const QString& summary, const QString& note) {
  if (problems.size() == 1 && note.isEmpty()) {
    // One file: its own message says all there is.
    ShowMessage(problems.front(), QStringLiteral("Error"), MessageIcon::Information);
    return;
  }
  QString text = summary;
  if (!note.isEmpty()) text += QLatin1Char('\n') + note;
  setup_.presenter->ShowReport(this, text, problems.join(QLatin1Char('\n')), QStringLiteral("Error"),
                               MessageIcon::Warning);
}

core::FileTaskResult TForm1::BuildFileTask(const QString& fileName) {
  return core::BuildFileTask(VEDAZ, fileName.toStdString(), CurrentTaskSettings());
}

void TForm1::AddRow(const QString& fileName, const core::FileTaskResult& result) {
  const core::FileRow& r = result.Row;
  auto* item = new QTreeWidgetItem(Lvw);
  item->setText(colInput, QString::fromStdString(r.Caption));
  item->setText(colDuration, QString::fromStdString(r.Duration));
  item->setText(colType, QString::fromStdString(r.Type));
  item->setText(colOutput, QString::fromStdString(r.OutputBase));
  item->setText(colStatus, QString());
  item->setText(colPath, fileName);
  // Read once, here: a batch weighs the file by this length and never asks again.
  item->setData(colDuration, kDurationRole, QVariant::fromValue<qint64>(result.DurationUs));
}

void TForm1::AddDroppedPaths(const QStringList& paths) {
  int skipped = 0;
  const QStringList files = FilesOfPaths(paths, &skipped);
  ReportAddProblems(AddFilesQuietly(files), files.size(), SkippedNote(skipped, QStringLiteral("dropped folders")));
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
  QStringList present, problems;
  for (const QString& file : files)
    if (QFileInfo(file).isFile())
      present << file;
    else
      problems << QStringLiteral("\"%1\" no longer exists and was removed from the list.").arg(file);
  problems << AddFilesQuietly(present);
  if (!problems.isEmpty()) startReports_.push_back({problems, static_cast<int>(files.size()), {}});
}

void TForm1::AddStartFiles(const QStringList& paths) {
  int skipped = 0;
  const QStringList files = FilesOfPaths(paths, &skipped);
  PendingReport report{AddFilesQuietly(files), static_cast<int>(files.size()),
                       SkippedNote(skipped, QStringLiteral("folders of the command line"))};
  if (!report.problems.isEmpty() || !report.note.isEmpty()) startReports_.push_back(std::move(report));
}

void TForm1::ReportStartProblems() {
  // Taken first: each message waits for its OK, and a show meanwhile must not repeat them.
  std::vector<PendingReport> reports;
  reports.swap(startReports_);
  for (const PendingReport& report : reports) ReportAddProblems(report.problems, report.attempted, report.note);
}

}  // namespace velmora::app
