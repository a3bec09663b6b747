// The main window: the list of files, the output folder and settings, and the
// Convert/Stop cycle on the converter component.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <QElapsedTimer>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/profiles.h"
#include "app/event_hop.h"
#include "app/presenter.h"
#include "app/services.h"
#include "app/settings.h"
#include "converter/av_converter.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmora::app {

// The columns of Lvw.
enum Column { colInput, colDuration, colType, colOutput, colStatus, colPath, kColumnCount };

// Per-row data kept on the items, so it moves with its row.
enum RowRole {
  kOutputPathRole = Qt::UserRole,  // on colOutput: the file written by the last batch
  kLogRole,                        // on colStatus: the log lines of the last conversion
};

struct WindowSetup {
  Presenter* presenter = nullptr;
  ShutdownService* shutdown = nullptr;
  QString libraryFolder;  // looked in first for the media libraries
  QString settingsPath;
  QString helpPage;  // index.html of the help
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(const WindowSetup& setup, QWidget* parent = nullptr);
  ~TForm1() override;

  // False when the media libraries could not be loaded: the program ends.
  bool LibrariesLoaded() const { return librariesLoaded_; }
  ZIRADEdiduvoro& Converter() { return VEDAZ; }
  bool Running() const;

  void BtnAddClick();
  void BtnRemoveClick();
  void BtnClearClick();
  void BtnMoveUpClick();
  void BtnMoveDownClick();
  void BtnLogClick();
  void BtnOpenOutputFolderClick();
  // Opens the output of a completed row.
  void LvwDoubleClick(QTreeWidgetItem* item);
  // What the Log view shows for a row: why it failed, then the captured lines.
  QString LogText(int row) const;
  void BtnChangeOutputFolderClick();
  void BtnStartClick();
  void BtnAboutClick();
  void BtnHelpClick();
  void CboProfilesSelect();
  // Raised by the component on its worker threads; direct calls on the window's
  // thread work too.
  void VEDAZProgress(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality, float ABitRate,
                     int64_t ACurrentSize, int ATotalOutputDuration);
  void VEDAZTerminate(int AIndex, bool AFinished, bool AException, const std::string& AMessage);

  // What Add does after its dialog, and what a drop does (folders searched for media).
  void AddFiles(const QStringList& files);
  void AddDroppedPaths(const QStringList& paths);

  QTreeWidget* Lvw;
  QPushButton *BtnAdd, *BtnRemove, *BtnClear, *BtnMoveUp, *BtnMoveDown, *BtnLog;
  QLineEdit* EdtOutputFolder;
  QPushButton *BtnChangeOutputFolder, *BtnOpenOutputFolder;
  QGroupBox* GBOutput;
  QComboBox *CboProfiles, *CboVideoSize, *CboAudioChannels, *CboVideoBitrate, *CboAudioBitrate, *CboFrameRate,
      *CboAudioSampleRate;
  QGroupBox* GBOther;
  QCheckBox *ChkOverwrite, *ChkShutdown, *ChkKeepShape;
  QComboBox* CboThread;
  QLabel* LblProgress;
  // The whole batch, weighted by the inputs' durations.
  QProgressBar* PrbOverall;
  QLabel* LblTime;
  QPushButton *BtnStart, *BtnAbout, *BtnHelp;
  // Row of the file being converted.
  int CurrentRow = 0;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  void FormCloseQuery();
  void ReleaseComponent();
  void RestoreOptions(const StoredOptions& options);
  StoredOptions CurrentOptions() const;
  void RestoreFileList(const QStringList& files);
  core::TaskSettings CurrentTaskSettings() const;
  // Task index, or -1 when the file was refused (the reason in refusal).
  int BuildFileTask(const QString& fileName, bool addToList, QString* refusal = nullptr,
                    QString* outputPath = nullptr, int64_t* durationUs = nullptr);
  // Adds the files that can be converted; the refusal of each other one.
  QStringList AddFilesQuietly(const QStringList& files);
  // One message for all the problems of one add action of `attempted` files.
  void ReportAddProblems(const QStringList& problems, int attempted, const QString& note = {});
  void ReportRestoreProblems();
  // A single problem as its own message; several as one message with the list.
  void ShowProblems(const QStringList& problems, const QString& summary, const QString& note = {});
  void ShowMessage(const QString& text, const QString& caption, MessageIcon icon);
  void SetStatus(int row, const QString& status);
  void SetIdle(bool idle);
  void StopBatch();
  // Window-thread halves of the terminate event.
  bool TaskEnded(int index, bool finished, bool exception, const QString& message);
  void BatchCompleted();
  void BatchEndedEarly();
  // Waits (the window's thread, hops dropped) until the component's pass has ended.
  void WaitForPassEnd();
  int RowOfTask(int index) const;
  // Moves the selected rows one place (step -1 or 1); a block at the edge stays.
  void MoveSelectedRows(int step);
  // Worker threads: one line of a task's log.
  void KeepLogLine(int index, const std::string& line);
  // Copies the captured lines of a task (all tasks: -1) onto their rows.
  void StoreTaskLogs(int index);
  // Overall progress: `current` is the part of task `index` done (0..1).
  void ShowOverall(int index, double current);
  void ShowBatchTime();

  ZIRADEdiduvoro VEDAZ;
  WindowSetup setup_;
  EventHop hop_{this};
  bool librariesLoaded_ = false;
  bool released_ = false;
  bool centred_ = false;
  QStringList pendingRestoreProblems_;
  int restoredCount_ = 0;
  // Set by the window's thread; read by workers to skip the hop after the batch ended.
  std::atomic<bool> batchActive_{false};
  // Window thread only: the row of each task of the running batch, and how many ended.
  std::vector<int> taskRows_;
  size_t endedTasks_ = 0;
  std::vector<QString> taskOutputs_;
  // Overall progress, window thread: each task's weight (its input's duration in ms),
  // the weight of the tasks ended and the part shown.
  std::vector<int64_t> taskWeights_;
  int64_t totalWeight_ = 0, endedWeight_ = 0;
  double overall_ = 0;
  QElapsedTimer batchClock_;
  QTimer* clockTimer_ = nullptr;
  // Log lines of each task of the running batch; written by the workers.
  mutable std::mutex logMutex_;
  std::vector<QStringList> taskLogs_;  // guarded by logMutex_
};

}  // namespace velmora::app
