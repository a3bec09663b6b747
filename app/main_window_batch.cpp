// The Convert/Stop cycle and the component's progress and terminate events. What the
// batch's rows, progress and logs are is core::BatchModel's to decide; this file shows it.
//
// Threads: the two events arrive on the component's worker threads. Their window work
// hops to the window's thread (EventHop) and the worker waits for it, so the component
// starts the next task only after the window shows the last one ended. Calls into the
// component that take its event lock (StopConversion, ClearTasks) run on the worker
// inside the event, where the lock is already the worker's, or on the window's thread
// with the hops dropped.
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/profiles.h"
#include "app/core/size_limit.h"
#include "app/error_display.h"
#include "app/main_window.h"

namespace velmora::app {
namespace {

const QString kConvert = QStringLiteral("Convert");
const QString kStop = QStringLiteral("Stop");

QString ClockText(int64_t ms) { return QString::fromStdString(core::DurationText(ms * 1000)); }

}  // namespace

std::optional<core::TaskState> RowState(const QTreeWidgetItem* item) {
  const QVariant state = item ? item->data(colStatus, kStateRole) : QVariant();
  if (!state.isValid()) return std::nullopt;
  return static_cast<core::TaskState>(state.toInt());
}

void TForm1::SetRunning(bool running) {
  running_ = running;
  BtnStart->setText(running ? kStop : kConvert);
}

void TForm1::SetIdle(bool idle) {
  for (QWidget* w : {BtnAdd, BtnRemove, BtnClear, BtnMoveUp, BtnMoveDown, BtnChangeOutputFolder}) w->setEnabled(idle);
  for (QWidget* w : {static_cast<QWidget*>(BtnAbout), static_cast<QWidget*>(BtnHelp), static_cast<QWidget*>(GBOutput),
                     static_cast<QWidget*>(GBOther)})
    w->setEnabled(idle);
  LblProgress->setVisible(!idle);
  PrbOverall->setVisible(!idle);
  LblTime->setVisible(!idle);
  Lvw->setEnabled(true);
  if (idle) {
    SetRunning(false);
    setup_.shutdown->ReleaseSleep();
    clockTimer_->stop();
    setWindowTitle(kAppTitle);
  }
}

void TForm1::SetStatus(int row, const QString& status) {
  if (QTreeWidgetItem* item = Lvw->topLevelItem(row)) item->setText(colStatus, status);
}

void TForm1::ShowRowState(int row, core::TaskState state, const QString& reason) {
  QTreeWidgetItem* item = Lvw->topLevelItem(row);
  if (!item) return;
  item->setData(colStatus, kStateRole, static_cast<int>(state));
  // A running row keeps its text until its progress is reported.
  if (state != core::TaskState::Running) item->setText(colStatus, QString::fromLatin1(core::StatusText(state)));
  if (!reason.isEmpty()) item->setToolTip(colStatus, reason);
}

void TForm1::ShowTaskState(int index) {
  const core::BatchTask* task = batch_.At(index);
  if (!task) return;
  ShowRowState(task->Row, task->State, QString::fromStdString(task->Message));
  QTreeWidgetItem* item = Lvw->topLevelItem(task->Row);
  if (!item) return;
  if (task->State == core::TaskState::Completed) {
    const QString output = QString::fromStdString(task->OutputPath);
    item->setData(colOutput, kOutputPathRole, output);
    // Under a limit the size is what was asked for, so the row says what it came to.
    if (const QFileInfo file(output); task->MaxFileSize > 0 && file.exists())
      item->setText(colStatus, QStringLiteral("%1 (%2)")
                                   .arg(QString::fromLatin1(core::StatusText(task->State)),
                                        QString::fromStdString(core::SizeText(file.size()))));
  }
  // A long list follows the batch: each task's row comes into sight as it starts, also
  // after the user scrolled elsewhere. Only the view moves; the selection and the current
  // row stay the user's.
  if (task->State == core::TaskState::Running) Lvw->scrollToItem(item);
}

void TForm1::WaitForPassEnd() {
  DroppingScope dropping(hop_);
  // A stopped task ends within one packet; the bound only keeps a hung engine from
  // freezing the window for good.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (VEDAZ.Converting() && std::chrono::steady_clock::now() < deadline) QThread::msleep(10);
}

void TForm1::BtnStartClick() {
  if (Running()) return StopBatch();
  const int rows = Lvw->topLevelItemCount();
  if (rows == 0) {
    ShowMessage(QStringLiteral("Please select files to be converted."), QStringLiteral("Information"),
                MessageIcon::Information);
    return;
  }
  if (!MakeOutputFolder()) return;
  const LeftoverScan leftovers = VEDAZ.RemoveStaleOutputs(EdtOutputFolder->text().toStdString());
  ResetRows();
  // The last batch's worker may still be leaving its terminate event.
  WaitForPassEnd();
  VEDAZ.ClearTasks();
  SetIdle(false);
  const QStringList refusals = BuildBatch();
  PrbOverall->setValue(0);
  batchClock_.start();
  ShowBatchTime();
  if (!refusals.isEmpty())
    ShowProblems(refusals, QStringLiteral("%1 of the %2 files cannot be converted and are marked Failed.")
                               .arg(refusals.size())
                               .arg(rows));
  StartBatch(leftovers);
}

QString TForm1::LeftoversText(const LeftoverScan& leftovers) const {
  QStringList lines;
  if (leftovers.Removed > 0)
    lines << QStringLiteral("Removed %1 unfinished file(s) of an earlier, interrupted conversion from \"%2\".")
                 .arg(leftovers.Removed)
                 .arg(EdtOutputFolder->text());
  if (leftovers.OtherMachines > 0)
    lines << QStringLiteral("Left %1 unfinished file(s) of conversions on other computers in \"%2\": they may still "
                            "be running. Remove those hidden .part files by hand once they have ended.")
                 .arg(leftovers.OtherMachines)
                 .arg(EdtOutputFolder->text());
  return lines.join(QLatin1Char('\n'));
}

bool TForm1::MakeOutputFolder() {
  // Made here, not when files are added: a start-up with a stored list leaves no
  // folder behind.
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(EdtOutputFolder->text().toStdString()), made);
  if (!made) return true;
  ShowMessage(ErrorDisplayText(QStringLiteral("The output folder \"%1\" could not be created: %2")
                                   .arg(EdtOutputFolder->text(), QString::fromStdString(made.message()))),
              kAppTitle, MessageIcon::Warning);
  return false;
}

void TForm1::ResetRows() {
  for (int row = 0; row < Lvw->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = Lvw->topLevelItem(row);
    item->setToolTip(colStatus, QString());
    item->setData(colStatus, kLogRole, QVariant());
    item->setData(colOutput, kOutputPathRole, QVariant());
    ShowRowState(row, core::TaskState::Waiting);
  }
}

QStringList TForm1::BuildBatch() {
  std::vector<core::BatchTask> tasks;
  QStringList refusals;
  for (int row = 0; row < Lvw->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = Lvw->topLevelItem(row);
    // The component numbers the tasks it accepts 0, 1, ... in this order.
    const core::FileTaskResult result = BuildFileTask(item->text(colPath));
    if (result.TaskIndex < 0) {
      // No task for this row: it would otherwise keep a blank status forever.
      const QString refusal = QString::fromStdString(result.Message);
      ShowRowState(row, core::TaskState::Failed, refusal);
      refusals << refusal;
      continue;
    }
    core::BatchTask task;
    task.Row = row;
    task.OutputPath = result.OutputPath;
    task.MaxFileSize = CboMaxFileSize->currentData().toLongLong();
    const QVariant duration = item->data(colDuration, kDurationRole);
    if (duration.isValid()) task.DurationUs = duration.toLongLong();
    tasks.push_back(std::move(task));
  }
  batch_.Reset(std::move(tasks));
  return refusals;
}

void TForm1::StartBatch(const LeftoverScan& leftovers) {
  VEDAZ.SetThreadPriority(tpNormal);
  SetRunning(true);
  if (batch_.Count() == 0) {
    // Nothing will run, so no event would ever end the batch.
    SetIdle(true);
    return;
  }
  ShowTaskState(batch_.Start());
  batchActive_ = true;
  clockTimer_->start();
  ShowOverall();
  setup_.shutdown->InhibitSleep(QStringLiteral("Converting video files"));
  if (!VEDAZ.StartConversion(1)) {
    batchActive_ = false;
    SetIdle(true);
    ShowMessage(ErrorDisplayText(QString::fromStdString(VEDAZ.ErrorMessage())), kAppTitle, MessageIcon::Warning);
    VEDAZ.ClearTasks();
  } else if (QString text = LeftoversText(leftovers); !text.isEmpty()) {
    ShowMessage(text, kAppTitle, MessageIcon::Information);
  }
}

void TForm1::StopBatch() {
  batchActive_ = false;
  {
    DroppingScope dropping(hop_);
    VEDAZ.StopConversion();
    // Clearing before the pass has ended would drop its end and leave the component
    // believing it still converts.
    WaitForPassEnd();
    VEDAZ.ClearTasks();
  }
  StoreTaskLogs(-1);
  SetIdle(true);
  ShowTaskState(batch_.StopCurrent());
  Lvw->viewport()->update();
}

void TForm1::VEDAZProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float, float, int64_t,
                           int ATotalOutputDuration) {
  hop_.Run([&] {
    QString status;
    if (ATotalOutputDuration > 0)
      // 64-bit: a 32-bit product overflows after about six hours of input.
      status = QString::number(int64_t{ACurrentDuration} * 100 / ATotalOutputDuration) +
               QStringLiteral("% Completed");
    else
      // No input duration to compare with: show how far the conversion got instead.
      status = QString::fromStdString(core::DurationText(int64_t{ACurrentDuration} * 1000));
    SetStatus(batch_.RowOfTask(AIndex), status);
    if (batchActive_ && batch_.Progress(AIndex, ACurrentDuration, ATotalOutputDuration)) ShowOverall();
    LblProgress->setText(QStringLiteral("Current Frame=%1 Time=%2 FPS=%3")
                             .arg(AFrameNumber)
                             .arg(ACurrentDuration / 1000)
                             .arg(AFPS));
  });
}

void TForm1::VEDAZTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
  const QString message = QString::fromStdString(AMessage);
  if (AIndex < 0) {
    // The component's pass ended. After the last row or a Stop the window is idle
    // already; otherwise (tasks lost on the way) it becomes idle now, without the
    // finished message.
    if (!batchActive_) return;
    VEDAZ.StopConversion();
    hop_.Run([&] { BatchEndedEarly(); });
    VEDAZ.ClearTasks();
    if (AException)
      hop_.Run([&] { ShowMessage(message, kAppTitle, MessageIcon::Warning); });
    return;
  }
  bool complete = false;
  if (!hop_.Run([&] { complete = TaskEnded(AIndex, AFinished, AException, message); }) || !complete) return;
  VEDAZ.StopConversion();
  VEDAZ.ClearTasks();
  hop_.Run([&] { BatchCompleted(); });
}

bool TForm1::TaskEnded(int index, bool finished, bool exception, const QString& message) {
  if (!batchActive_) return false;
  const core::TaskState state = finished    ? core::TaskState::Completed
                                : exception ? core::TaskState::Failed
                                            : core::TaskState::Stopped;
  const int next = batch_.End(index, state, exception ? message.toStdString() : std::string());
  ShowTaskState(index);
  ShowTaskState(next);
  StoreTaskLogs(index);
  ShowOverall();
  const bool complete = batch_.Complete();
  if (complete) batchActive_ = false;
  if (exception) ShowMessage(message, kAppTitle, MessageIcon::Warning);
  return complete;
}

void TForm1::BatchCompleted() {
  SetIdle(true);
  if (ChkShutdown->isChecked()) {
    QString refusal = setup_.shutdown->PowerOff();
    if (!refusal.isEmpty())
      ShowMessage(ErrorDisplayText(QStringLiteral("The computer could not be shut down: ") + refusal), kAppTitle,
                  MessageIcon::Warning);
  }
  // Someone working in another window learns of the end without looking.
  if (!isActiveWindow())
    setup_.presenter->Notify(kAppTitle, QStringLiteral("File conversion process finished."));
  ShowMessage(QStringLiteral("File conversion process finished."), QStringLiteral("Information"),
              MessageIcon::Information);
}

void TForm1::BatchEndedEarly() {
  batchActive_ = false;
  StoreTaskLogs(-1);
  SetIdle(true);
}

QStringList TForm1::TaskLogLines(int index) const {
  QStringList lines;
  for (const std::string& line : batch_.LogLines(index)) lines << QString::fromStdString(line);
  return lines;
}

void TForm1::StoreTaskLogs(int index) {
  for (int task = 0; task < batch_.Count(); ++task) {
    if (index >= 0 && task != index) continue;
    if (QTreeWidgetItem* item = Lvw->topLevelItem(batch_.RowOfTask(task)))
      item->setData(colStatus, kLogRole, TaskLogLines(task));
  }
}

void TForm1::ShowOverall() {
  const int percent = static_cast<int>(batch_.Overall() * 100);
  PrbOverall->setValue(percent);
  if (Running()) setWindowTitle(QStringLiteral("%1% - %2").arg(percent).arg(kAppTitle));
  ShowBatchTime();
}

void TForm1::ShowBatchTime() {
  const int64_t elapsed = batchClock_.isValid() ? batchClock_.elapsed() : 0;
  QString text = QStringLiteral("Elapsed %1").arg(ClockText(elapsed));
  if (const std::optional<int64_t> left = batch_.RemainingMs(elapsed))
    text += QStringLiteral(", remaining %1").arg(ClockText(*left));
  else
    text += QStringLiteral(", remaining --:--:--");
  LblTime->setText(text);
}

void TForm1::ReleaseComponent() {
  if (released_) return;
  released_ = true;
  batchActive_ = false;
  // Detached for good: events still under way return without touching the window.
  hop_.SetDropping(true);
  VEDAZ.StopConversion();
  WaitForPassEnd();
  VEDAZ.ClearTasks();  // waits for the workers still inside the libraries
  VEDAZ.OnProgress = nullptr;
  VEDAZ.OnTerminate = nullptr;
  VEDAZ.OnLog = nullptr;
  VEDAZ.Dispatcher = nullptr;
  if (librariesLoaded_) VEDAZ.UnloadLibraries();
  setup_.shutdown->ReleaseSleep();
}

}  // namespace velmora::app
