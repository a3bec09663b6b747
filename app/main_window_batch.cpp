// The Convert/Stop cycle and the component's progress and terminate events.
//
// Threads: the two events arrive on the component's worker threads. Their window work
// hops to the window's thread (EventHop) and the worker waits for it, so the component
// starts the next task only after the window shows the last one ended. Calls into the
// component that take its event lock (StopConversion, ClearTasks) run on the worker
// inside the event, where the lock is already the worker's, or on the window's thread
// with the hops dropped.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/core/profiles.h"
#include "app/error_display.h"
#include "app/main_window.h"

namespace velmora::app {
namespace {

const QString kConvert = QStringLiteral("Convert");
const QString kStop = QStringLiteral("Stop");
// Enough for any run's report; a runaway one cannot eat the memory.
constexpr int kMaxLogLines = 5000;

QString ClockText(int64_t ms) { return QString::fromStdString(core::DurationText(ms * 1000)); }

}  // namespace

bool TForm1::Running() const { return BtnStart->text() == kStop; }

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
    BtnStart->setText(kConvert);
    setup_.shutdown->ReleaseSleep();
    clockTimer_->stop();
    setWindowTitle(kAppTitle);
  }
}

void TForm1::SetStatus(int row, const QString& status) {
  if (QTreeWidgetItem* item = Lvw->topLevelItem(row)) item->setText(colStatus, status);
}

int TForm1::RowOfTask(int index) const {
  // Outside a batch (or for a task beyond it) the task index is taken as the row.
  return index >= 0 && static_cast<size_t>(index) < taskRows_.size() ? taskRows_[index] : index;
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
  // Made here, not when files are added: a start-up with a stored list leaves no
  // folder behind.
  std::error_code made;
  std::filesystem::create_directories(std::filesystem::path(EdtOutputFolder->text().toStdString()), made);
  if (made) {
    ShowMessage(ErrorDisplayText(QStringLiteral("The output folder \"%1\" could not be created: %2")
                                     .arg(EdtOutputFolder->text(), QString::fromStdString(made.message()))),
                kAppTitle, MessageIcon::Warning);
    return;
  }
  const int staleFiles = VEDAZ.RemoveStaleOutputs(EdtOutputFolder->text().toStdString()).Removed;
  for (int row = 0; row < rows; ++row) {
    SetStatus(row, QStringLiteral(" "));
    QTreeWidgetItem* item = Lvw->topLevelItem(row);
    item->setToolTip(colStatus, QString());
    item->setData(colStatus, kLogRole, QVariant());
    item->setData(colOutput, kOutputPathRole, QVariant());
  }
  CurrentRow = 0;
  // The last batch's worker may still be leaving its terminate event.
  WaitForPassEnd();
  VEDAZ.ClearTasks();
  SetIdle(false);
  taskRows_.clear();
  taskOutputs_.clear();
  taskWeights_.clear();
  endedTasks_ = 0;
  QStringList refusals;
  for (int row = 0; row < rows; ++row) {
    QString refusal, output;
    int64_t durationUs = -1;
    const int task = BuildFileTask(Lvw->topLevelItem(row)->text(colPath), false, &refusal, &output, &durationUs);
    if (task < 0) {
      // No task for this row: it would otherwise keep a blank status forever.
      SetStatus(row, QStringLiteral("Failed"));
      Lvw->topLevelItem(row)->setToolTip(colStatus, refusal);
      refusals << refusal;
      continue;
    }
    taskRows_.push_back(row);
    taskOutputs_.push_back(output);
    taskWeights_.push_back(durationUs > 0 ? durationUs / 1000 : -1);
  }
  {
    std::lock_guard lock(logMutex_);
    taskLogs_.assign(taskRows_.size(), QStringList());
  }
  // A file of unknown length counts as long as the average of the others.
  int64_t known = 0, knownCount = 0;
  for (int64_t w : taskWeights_)
    if (w > 0) known += w, ++knownCount;
  for (int64_t& w : taskWeights_)
    if (w <= 0) w = knownCount > 0 ? std::max<int64_t>(known / knownCount, 1) : 1000;
  totalWeight_ = 0;
  for (int64_t w : taskWeights_) totalWeight_ += w;
  endedWeight_ = 0;
  overall_ = 0;
  PrbOverall->setValue(0);
  batchClock_.start();
  ShowBatchTime();
  if (!refusals.isEmpty())
    ShowProblems(refusals, QStringLiteral("%1 of the %2 files cannot be converted and are marked Failed.")
                               .arg(refusals.size())
                               .arg(rows));
  VEDAZ.SetThreadPriority(tpNormal);
  BtnStart->setText(kStop);
  if (taskRows_.empty()) {
    // Nothing will run, so no event would ever end the batch.
    SetIdle(true);
    return;
  }
  CurrentRow = taskRows_.front();
  batchActive_ = true;
  clockTimer_->start();
  ShowOverall(0, 0);
  setup_.shutdown->InhibitSleep(QStringLiteral("Converting video files"));
  if (!VEDAZ.StartConversion(1)) {
    batchActive_ = false;
    SetIdle(true);
    ShowMessage(ErrorDisplayText(QString::fromStdString(VEDAZ.ErrorMessage())), kAppTitle, MessageIcon::Warning);
    VEDAZ.ClearTasks();
  } else if (staleFiles > 0) {
    ShowMessage(QStringLiteral("Removed %1 unfinished file(s) of an earlier, interrupted conversion from \"%2\".")
                    .arg(staleFiles)
                    .arg(EdtOutputFolder->text()),
                kAppTitle, MessageIcon::Information);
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
  SetStatus(CurrentRow, QStringLiteral("Stopped"));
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
    SetStatus(RowOfTask(AIndex), status);
    if (batchActive_) {
      const size_t task = static_cast<size_t>(AIndex);
      const int64_t whole = ATotalOutputDuration > 0 ? ATotalOutputDuration
                            : task < taskWeights_.size() ? taskWeights_[task]
                                                         : 0;
      // Never "done" before the task's end says so.
      if (whole > 0) ShowOverall(AIndex, std::min(0.99, double(ACurrentDuration) / double(whole)));
    }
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
  const int row = RowOfTask(index);
  SetStatus(row, finished ? QStringLiteral("Completed") : exception ? QStringLiteral("Failed") : QStringLiteral("Stopped"));
  if (QTreeWidgetItem* item = Lvw->topLevelItem(row)) {
    if (exception) item->setToolTip(colStatus, message);
    if (finished && static_cast<size_t>(index) < taskOutputs_.size())
      item->setData(colOutput, kOutputPathRole, taskOutputs_[index]);
  }
  StoreTaskLogs(index);
  if (static_cast<size_t>(index) < taskWeights_.size()) endedWeight_ += taskWeights_[index];
  ShowOverall(-1, 0);
  ++endedTasks_;
  // Serial run: the next task is the next one in the list, whatever became of this one.
  CurrentRow = static_cast<size_t>(index + 1) < taskRows_.size() ? taskRows_[index + 1] : Lvw->topLevelItemCount();
  const bool complete = endedTasks_ >= taskRows_.size();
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

void TForm1::KeepLogLine(int index, const std::string& line) {
  QString text = QString::fromStdString(line);
  while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))) text.chop(1);
  if (text.isEmpty()) return;
  std::lock_guard lock(logMutex_);
  // Lines of the list itself (index -1) belong to no row.
  if (index < 0 || static_cast<size_t>(index) >= taskLogs_.size()) return;
  QStringList& lines = taskLogs_[index];
  if (lines.size() < kMaxLogLines)
    lines << text;
  else if (lines.size() == kMaxLogLines)
    lines << QStringLiteral("(further lines left out)");
}

void TForm1::StoreTaskLogs(int index) {
  std::lock_guard lock(logMutex_);
  for (size_t task = 0; task < taskLogs_.size() && task < taskRows_.size(); ++task) {
    if (index >= 0 && task != static_cast<size_t>(index)) continue;
    if (QTreeWidgetItem* item = Lvw->topLevelItem(taskRows_[task]))
      item->setData(colStatus, kLogRole, taskLogs_[task]);
  }
}

void TForm1::ShowOverall(int index, double current) {
  if (totalWeight_ <= 0) return;
  double done = double(endedWeight_);
  if (index >= 0 && static_cast<size_t>(index) < taskWeights_.size()) done += current * double(taskWeights_[index]);
  // Progress reports of a task may come after its end was counted; the bar never goes back.
  overall_ = std::max(overall_, std::min(1.0, done / double(totalWeight_)));
  const int percent = static_cast<int>(overall_ * 100);
  PrbOverall->setValue(percent);
  if (Running()) setWindowTitle(QStringLiteral("%1% - %2").arg(percent).arg(kAppTitle));
  ShowBatchTime();
}

void TForm1::ShowBatchTime() {
  const int64_t elapsed = batchClock_.isValid() ? batchClock_.elapsed() : 0;
  QString text = QStringLiteral("Elapsed %1").arg(ClockText(elapsed));
  // Too early to say until a little of the work is done.
  if (overall_ >= 0.01)
    text += QStringLiteral(", remaining %1").arg(ClockText(static_cast<int64_t>(elapsed * (1 - overall_) / overall_)));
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
